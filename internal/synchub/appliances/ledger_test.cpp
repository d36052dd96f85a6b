// The restock ledger with a fixed clock: which alerts it chooses, what it
// remembers, and the file it keeps.
#include "internal/synchub/appliances/ledger.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/fs.h"
#include "base/json.h"
#include "base/testing/temp_dir.h"

namespace zz::synchub::appliances {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Noon UTC on 28 December 2026. The expected file texts spell this instant out, so they have to
// change along with it.
const base::SysTime kT0 = std::chrono::sys_days{std::chrono::year{2026} / 12 / 28} + 12h;
constexpr auto kDay = 24h;

// The observation time stays zero, which the evaluation replaces with its own now. With the
// defaults, the episode key is "homeconnect|dw-1|" and the normalised title.
ConsumableAlert alert(std::string title, std::string device = "dw-1", std::string category = "shopping",
                      bool low = true) {
  return ConsumableAlert{"homeconnect", std::move(device), "Dishwasher", std::move(title), std::move(category), low, {}};
}

// Creates the metadata folder too, since a test may write its file before any ledger has saved
// one.
void writeText(const std::string& path, std::string_view text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

std::vector<std::string> titles(const std::vector<ConsumableAlert>& v) {
  std::vector<std::string> out;
  for (const auto& a : v) out.push_back(a.ItemTitle);
  return out;
}

class LedgerTest : public ::testing::Test {
 protected:
  // Declared before path_, whose initialiser uses it; members are initialised in order of
  // declaration.
  base::testing::TempDir dir_{"zz-ledger"};
  std::string path_ = (dir_ / ".zedizedu" / kLedgerFileName).string();

  std::unique_ptr<ShoppingDedupLedger> open() {
    auto l = NewShoppingDedupLedger(path_);
    EXPECT_TRUE(l) << l.error().Message();
    return l ? std::move(*l) : nullptr;
  }
  // One pass with a fresh ledger over the file, as the restock pass runs it.
  std::vector<std::string> pass(const std::vector<ConsumableAlert>& alerts, base::SysTime now,
                                const std::vector<std::string>& open = {}, std::chrono::nanoseconds cooldown = kDay) {
    // The parameter open hides the method of that name, hence this->.
    auto got = this->open()->EvaluateRestockAlerts(alerts, open, cooldown, now);
    EXPECT_TRUE(got) << got.error().Message();
    return got ? titles(*got) : std::vector<std::string>{};
  }
  Json file() {
    auto text = base::readWholeFile(path_);
    EXPECT_TRUE(text) << text.error().Message();
    return text ? *ParseJson(*text) : Json();
  }
};

TEST_F(LedgerTest, EmptyPassWritesAnEmptyLedgerFile) {
  EXPECT_TRUE(pass({}, kT0).empty());
  // Even a pass without alerts saves. The text is compared byte for byte: two-space indent,
  // schemaVersion first, no newline at the end.
  EXPECT_EQ(*base::readWholeFile(path_), "{\n  \"schemaVersion\": 1,\n  \"episodes\": {}\n}");
  struct stat st {};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // The mask drops the file type bits and leaves the permissions: read and write for the owner
  // alone.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // The temporary file is gone.
  int entries = 0;
  // Adds one per regular file, so a leftover temporary file would make it 2.
  for (const auto& e : fs::directory_iterator(fs::path(path_).parent_path())) entries += e.is_regular_file();
  EXPECT_EQ(entries, 1);
}

TEST_F(LedgerTest, SameItemFromTwoDevicesIsChosenOnceAndBothEpisodesEndActive) {
  // The titles differ in case and inner blanks, yet both normalise to "dishwasher tabs". Choosing
  // the first adds that key to the open set, where the second alert then finds it.
  auto got = open()->EvaluateRestockAlerts({alert("  Dishwasher tabs "), alert("Dishwasher  TABS", "dw-2")}, {}, kDay,
                                           kT0);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 1u);
  EXPECT_EQ((*got)[0].ItemTitle, "Dishwasher tabs");  // trimmed
  EXPECT_EQ((*got)[0].ObservedAt, kT0);               // zero observation time set to now
  const Json f = file();
  EXPECT_EQ(f["episodes"]["homeconnect|dw-1|dishwasher tabs"],
            (Json{{"itemKey", "dishwasher tabs"},
                  {"active", true},
                  {"lastEmittedAt", "2026-12-28T12:00:00Z"},
                  {"updatedAt", "2026-12-28T12:00:00Z"}}));
  // The second device's episode is active but was never emitted.
  EXPECT_EQ(f["episodes"]["homeconnect|dw-2|dishwasher tabs"]["active"], true);
  // The zero time as text: the alert was held back by the line chosen just before it, and being
  // held back is not an emission.
  EXPECT_EQ(f["episodes"]["homeconnect|dw-2|dishwasher tabs"]["lastEmittedAt"], "0001-01-01T00:00:00Z");
}

TEST_F(LedgerTest, OpenLineSuppressesTheAlertAndKeepsItsLastEmission) {
  ASSERT_EQ(pass({alert("Dishwasher tabs")}, kT0), std::vector<std::string>{"Dishwasher tabs"});
  // Two days later (cooldown over) the line is still open in a note.
  EXPECT_TRUE(pass({alert("Dishwasher tabs")}, kT0 + 48h, {" dishwasher   Tabs"}).empty());
  const Json e = file()["episodes"]["homeconnect|dw-1|dishwasher tabs"];
  EXPECT_EQ(e["active"], true);
  EXPECT_EQ(e["lastEmittedAt"], "2026-12-28T12:00:00Z");
  // Two days on from the emission time, which did not move: seeing the line open refreshes the
  // episode without restarting its cooldown.
  EXPECT_EQ(e["updatedAt"], "2026-12-30T12:00:00Z");
}

TEST_F(LedgerTest, CooldownDecidesWhenAnActiveItemComesBack) {
  struct Case {
    const char* name;
    // From the first emission to the second report; negative means that the clock went back.
    std::chrono::nanoseconds after;
    std::chrono::nanoseconds cooldown;
    bool chosen;
  };
  const Case cases[] = {
      {"23h59m later", 23h + 59min, kDay, false},
      {"exactly 24h later", kDay, kDay, true},
      {"cooldown zero", 1s, 0s, true},
      {"clock set back", -1h, kDay, true},  // a future last emission is not within the cooldown
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case starts without a file, or the emission of the case before would decide the first
    // pass.
    fs::remove(path_);
    ASSERT_EQ(pass({alert("Dishwasher salt")}, kT0).size(), 1u);
    EXPECT_EQ(pass({alert("Dishwasher salt")}, kT0 + c.after, {}, c.cooldown).size(), c.chosen ? 1u : 0u);
  }
}

TEST_F(LedgerTest, NotLowClearsTheEpisodeSoTheNextLowReportIsChosenAtOnce) {
  ASSERT_EQ(pass({alert("Rinse aid")}, kT0).size(), 1u);
  // One hour after the emission the supply is reported as no longer low. Without this pass, the
  // report at two hours would fall within the 24h cooldown and be dropped.
  EXPECT_TRUE(pass({alert("Rinse aid", "dw-1", "shopping", false)}, kT0 + 1h).empty());
  const Json e = file()["episodes"]["homeconnect|dw-1|rinse aid"];
  EXPECT_EQ(e["active"], false);
  // The emission time survives the clearing, so it is the inactive flag alone that lets the next
  // report through.
  EXPECT_EQ(e["lastEmittedAt"], "2026-12-28T12:00:00Z");
  EXPECT_EQ(pass({alert("Rinse aid")}, kT0 + 2h).size(), 1u);
}

TEST_F(LedgerTest, BlankTitleIsSkippedAndCategoriesAreNormalised) {
  // Three inputs, two results: the blank title drops out, "Maintenance " is trimmed and lowered,
  // and the empty category becomes shopping.
  auto got = open()->EvaluateRestockAlerts(
      {alert("   "), alert("Clean filter", "dw-1", "Maintenance "), alert("Salt", "dw-1", "")}, {}, kDay, kT0);
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].Category, "maintenance");
  EXPECT_EQ((*got)[1].Category, "shopping");
  EXPECT_EQ(file()["episodes"].size(), 2u);  // the blank title touched no episode
}

TEST_F(LedgerTest, BadCategoryFailsTheWholeCallWithNothingSaved) {
  ASSERT_EQ(pass({alert("Salt")}, kT0).size(), 1u);
  const std::string before = *base::readWholeFile(path_);
  // "Tabs" is valid, comes first and would be chosen on its own. The bad category after it ends
  // the call before the working copy is taken over or saved, so the file keeps its old text.
  auto got = open()->EvaluateRestockAlerts({alert("Tabs"), alert("Bread", "dw-1", "food ")}, {}, kDay, kT0 + 48h);
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Is(ErrAlertCategory));
  // The category is quoted as passed, with its trailing blank.
  EXPECT_EQ(got.error().Message(), "consumable alert category must be 'shopping' or 'maintenance': \"food \"");
  EXPECT_EQ(*base::readWholeFile(path_), before);
}

TEST_F(LedgerTest, FileRoundTripsAndBadFilesAreRefused) {
  // The 1500 ms give 12:00:01.5 in the file: the fraction is kept, without trailing zeros.
  ASSERT_EQ(pass({alert("Salt")}, kT0 + 1500ms), std::vector<std::string>{"Salt"});
  EXPECT_EQ(file()["episodes"]["homeconnect|dw-1|salt"]["lastEmittedAt"], "2026-12-28T12:00:01.5Z");
  // Read back: still within its cooldown.
  auto l = open();
  // Exact equality: the half second survives writing and reading.
  EXPECT_EQ(l->Episodes().at("homeconnect|dw-1|salt").LastEmittedAt, kT0 + 1500ms);
  // 1h59m58.5s after the emission, well short of the 24h default.
  EXPECT_TRUE(pass({alert("Salt")}, kT0 + 2h).empty());

  // In turn: a list at the top, cut-off JSON, episodes as a list, a flag given as text, and text
  // that is no time.
  for (const char* text : {"[]", "{", R"({"episodes": []})", R"({"episodes": {"k": {"active": "yes"}}})",
                           R"({"episodes": {"k": {"lastEmittedAt": "yesterday"}}})"}) {
    SCOPED_TRACE(text);
    writeText(path_, text);
    auto bad = NewShoppingDedupLedger(path_);
    ASSERT_FALSE(bad);
    EXPECT_TRUE(bad.error().Is(ErrCorruptLedger));
    EXPECT_TRUE(bad.error().Message().starts_with("corrupt shopping deduplication ledger: ")) << bad.error().Message();
  }
  // No episodes member, or null: an empty ledger.
  for (const char* text : {"{}", R"({"schemaVersion": 7, "episodes": null})"}) {
    // The schemaVersion of 7 is no obstacle, since loading reads only the episodes member.
    writeText(path_, text);
    auto ok = NewShoppingDedupLedger(path_);
    ASSERT_TRUE(ok) << ok.error().Message();
    EXPECT_TRUE((*ok)->Episodes().empty());
  }
  // A folder where the file should be: the read error, no ledger.
  fs::remove(path_);
  // With the regular file removed, a folder can take its name. Reading it fails with something
  // other than "not found", so the error is passed on as it is and neither taken for an empty
  // ledger nor labelled corrupt.
  fs::create_directories(path_);
  auto unreadable = NewShoppingDedupLedger(path_);
  ASSERT_FALSE(unreadable);
  EXPECT_FALSE(unreadable.error().Is(ErrCorruptLedger));
}

TEST_F(LedgerTest, BlankPathIsAMemoryOnlyLedger) {
  auto l = NewShoppingDedupLedger("   ");
  ASSERT_TRUE(l);
  EXPECT_EQ((*l)->Path(), "");
  auto first = (*l)->EvaluateRestockAlerts({alert("Salt")}, {}, kDay, kT0);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->size(), 1u);
  // Remembered within the object, nothing on disk.
  EXPECT_TRUE((*l)->EvaluateRestockAlerts({alert("Salt")}, {}, kDay, kT0 + 1h)->empty());
  // With an empty path, saving returns before any folder is created.
  EXPECT_FALSE(fs::exists(dir_ / ".zedizedu"));
}

}  // namespace
}  // namespace zz::synchub::appliances
