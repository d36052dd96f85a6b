/*
 * Exercises the recipes connector through its public save, list and delete calls against a real
 * vault in a temporary directory, so each assertion covers both the returned value and what
 * reached the manifest on disk. The clock and the device identity are injected, which makes
 * timestamps, ownership and runner badges predictable. Some tests bypass the connector and write
 * the manifest file themselves, to see how the next call reacts to content it would not have
 * produced.
 */
#include "internal/app/synchub/recipes/recipes.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

#include <date/date.h>

#include "base/fs.h"
#include "base/testing/temp_dir.h"

namespace zz::app {
namespace {

// Each test gets its own fixture, so it starts with an open vault that holds no recipes and with
// the clock back at its starting value.
class RecipesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "vault");
    files_.SetVaultPath(tmp_ / "vault");
  }
  fs::path vault() const { return files_.VaultPath(); }
  fs::path manifest() const { return vault() / ".zedizedu" / "sync-recipes.json"; }
  // Builds a recipe that the connector accepts as it is, so a test can change one thing and know
  // that this change caused the outcome. An empty id asks the connector to generate one.
  static recipe::Recipe make(std::string id, std::string name) {
    recipe::Recipe r;
    r.ID = std::move(id);
    r.Name = std::move(name);
    r.Enabled = true;
    r.RunnerScope = recipe::kDeviceLocal;
    r.Trigger.Kind = "calendar.eventEnded";
    r.Action.Kind = "notes.appendDaily";
    return r;
  }

  // The order of these members matters: they are constructed top to bottom and destroyed in
  // reverse. recipes_ holds a pointer to files_ and a lambda that reads now_, so it must come
  // last, and tmp_ must outlive them all.
  base::testing::TempDir tmp_{"zz-recipes-app"};
  vault::FileService files_{{}};
  SysTime now_ = SysTime(date::sys_days(date::year{2026} / 12 / 28)) + std::chrono::hours(9);
  // The clock lambda reads now_ at the time of each call, so advancing now_ in a test changes the
  // timestamps of later saves.
  RecipesConnector recipes_{RecipesDeps{&files_, [this] { return now_; },
                                        [] { return std::pair<std::string, std::string>{"dev_0123456789ab", "desk"}; }}};
};

TEST_F(RecipesTest, SaveFillsTheDefaultsAndKeepsTheCreationTime) {
  auto first = recipes_.SyncHubSaveRecipe(make("", "Meeting notes"));
  ASSERT_TRUE(first) << first.error().Message();
  const recipe::Recipe& r = first->recipe;
  // The generated ID is the four characters of "rec_" plus twelve more, which makes 16.
  EXPECT_EQ(r.ID.size(), 16u);
  EXPECT_EQ(r.ID.rfind("rec_", 0), 0u);
  EXPECT_EQ(r.CreatedAt, "2026-12-28T09:00:00Z");
  EXPECT_EQ(r.UpdatedAt, r.CreatedAt);
  EXPECT_EQ(r.OwnerDeviceID, "dev_0123456789ab");
  EXPECT_EQ(r.OwnerDeviceName, "desk");
  EXPECT_EQ(r.OwnerPlatform, "linux");
  EXPECT_TRUE(first->executesHere);
  EXPECT_EQ(first->runnerBadge, "Runs on this device");

  now_ += std::chrono::minutes(5);
  // The copy carries the generated ID, so this save updates the stored recipe. Clearing CreatedAt
  // shows that the creation time comes from the manifest and not from the caller.
  recipe::Recipe again = r;
  again.Name = "Meeting notes, daily";
  again.CreatedAt.clear();
  auto second = recipes_.SyncHubSaveRecipe(again);
  ASSERT_TRUE(second) << second.error().Message();
  auto list = recipes_.SyncHubListRecipes();
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_EQ((*list)[0].recipe.CreatedAt, "2026-12-28T09:00:00Z");
  EXPECT_EQ((*list)[0].recipe.UpdatedAt, "2026-12-28T09:05:00Z");
  EXPECT_EQ((*list)[0].recipe.Name, "Meeting notes, daily");

  // Pinned without a primary device: pinned here.
  recipe::Recipe pinned = make("pin", "Pinned");
  pinned.RunnerScope = recipe::kPinnedDevice;
  auto p = recipes_.SyncHubSaveRecipe(pinned);
  ASSERT_TRUE(p) << p.error().Message();
  EXPECT_EQ(p->recipe.PrimaryDeviceID, "dev_0123456789ab");
  EXPECT_EQ(p->runnerBadge, "Pinned to this device");
}

TEST_F(RecipesTest, NoteParametersAndRefusals) {
  // The armoured text makes this note count as encrypted. It has to exist before the first refusal
  // case below names it as a parameter.
  std::ofstream(vault() / "Secret.md") << "-----BEGIN PGP MESSAGE-----\n\nx\n-----END PGP MESSAGE-----\n";
  recipe::Recipe r = make("notes", "Notes");
  r.Action.Params = {{"noteRelPath", "Projects\\Plan.md"}};
  auto saved = recipes_.SyncHubSaveRecipe(r);
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(saved->recipe.Action.Params.at("noteRelPath"), "Projects/Plan.md");

  struct Case {
    std::function<void(recipe::Recipe&)> change;
    const char* error;
  } cases[] = {
      {[](recipe::Recipe& x) { x.Trigger.Params = {{"noteRelPath", "Secret.md"}}; },
       "encrypted notes cannot be synced externally"},
      {[](recipe::Recipe& x) { x.Action.Params = {{"noteRelPath", "../out.md"}}; }, "path is outside the vault"},
      {[](recipe::Recipe& x) { x.Action.Params = {{"apiToken", "x"}}; },
       "invalid sync recipe: action param \"apiToken\" cannot store credentials in recipe manifest"},
  };
  for (const auto& c : cases) {
    // Every case starts from a fresh valid recipe, so only its own change can be the reason for
    // the refusal.
    recipe::Recipe x = make("x", "X");
    c.change(x);
    auto refused = recipes_.SyncHubSaveRecipe(x);
    ASSERT_FALSE(refused) << c.error;
    EXPECT_EQ(refused.error().Message(), c.error);
  }
  EXPECT_EQ(recipes_.SyncHubListRecipes()->size(), 1u) << "nothing refused was stored";

  auto blank = recipes_.SyncHubDeleteRecipe("  ");
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "invalid sync recipe");
  // Deleting an unknown ID succeeds and leaves the list alone, while a blank ID is an error. The
  // ID is trimmed first, so " notes " removes "notes".
  EXPECT_TRUE(recipes_.SyncHubDeleteRecipe("nope"));
  EXPECT_EQ(recipes_.SyncHubListRecipes()->size(), 1u);
  EXPECT_TRUE(recipes_.SyncHubDeleteRecipe(" notes "));
  EXPECT_TRUE(recipes_.SyncHubListRecipes()->empty());

  // Without a vault, listing gives an empty result, but saving and deleting must fail because they
  // have nowhere to write.
  files_.SetVaultPath({});
  EXPECT_TRUE(recipes_.SyncHubListRecipes()->empty());
  EXPECT_EQ(recipes_.SyncHubSaveRecipe(make("a", "A")).error().Message(), "no vault is open");
  EXPECT_EQ(recipes_.SyncHubDeleteRecipe("a").error().Message(), "no vault is open");
}

TEST_F(RecipesTest, ACorruptOrHandEditedManifest) {
  ASSERT_TRUE(recipes_.SyncHubSaveRecipe(make("a", "A")));
  // Keeps the valid text, since the file is about to be cut off and the second half of the test
  // needs a parseable manifest to edit.
  const std::string good = *base::readWholeFile(manifest());
  std::ofstream(manifest(), std::ios::trunc) << "{\"recipes\": [";
  for (auto err : {recipes_.SyncHubListRecipes().error(), recipes_.SyncHubSaveRecipe(make("b", "B")).error(),
                   recipes_.SyncHubDeleteRecipe("a").error()}) {
    EXPECT_EQ(err.Message().rfind("corrupt sync recipes manifest: ", 0), 0u) << err.Message();
  }
  // A recipe broken by hand: listing works, saving and deleting do not.
  Json j = Json::parse(good);
  // The scope is matched with its case, so the capital D alone makes the stored recipe "a"
  // invalid. The errors below come from "a", although the calls name "b".
  j["recipes"][0]["runnerScope"] = "Device_local";
  std::ofstream(manifest(), std::ios::trunc) << j.dump(2);
  EXPECT_EQ(recipes_.SyncHubListRecipes()->at(0).runnerBadge, "Inactive");
  EXPECT_EQ(recipes_.SyncHubSaveRecipe(make("b", "B")).error().Message(),
            "invalid sync recipe: unsupported runnerScope \"Device_local\"");
  EXPECT_EQ(recipes_.SyncHubDeleteRecipe("b").error().Message(),
            "invalid sync recipe: unsupported runnerScope \"Device_local\"");
}

// Sixteen threads save recipes r0 to r15 at once. If two saves read the same manifest and then
// both wrote it, one recipe would be lost and the final count would fall below 16.
TEST_F(RecipesTest, ConcurrentSavesKeepEveryRecipe) {
  constexpr int kSaves = 16;
  std::vector<std::thread> threads;
  for (int i = 0; i < kSaves; ++i) {
    threads.emplace_back([this, i] {
      auto r = recipes_.SyncHubSaveRecipe(make("r" + std::to_string(i), "Recipe " + std::to_string(i)));
      EXPECT_TRUE(r) << r.error().Message();
    });
  }
  // All threads must finish before the list is read, and a joinable std::thread that is destroyed
  // ends the program.
  for (auto& t : threads) t.join();
  EXPECT_EQ(recipes_.SyncHubListRecipes()->size(), static_cast<std::size_t>(kSaves));
}

}  // namespace
}  // namespace zz::app
