#include "internal/synchub/recipe/recipe.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <thread>

#include "base/fs.h"
#include "base/testing/temp_dir.h"

namespace zz::synchub::recipe {
namespace {

Recipe valid() {
  Recipe r;
  r.ID = "rec_0123456789ab";
  r.Name = "Daily sleep";
  r.Enabled = true;
  r.RunnerScope = kDeviceLocal;
  r.OwnerDeviceID = "dev_aaaaaaaaaaaa";
  r.Trigger.Kind = "health.sleepRollup";
  r.Action.Kind = "notes.appendDaily";
  r.Action.Params = {{"noteRelPath", "Projects/Plan.md"}};
  return r;
}

TEST(Validate, EdgeCases) {
  const std::string twoByte = "é";
  struct Case {
    const char* name;
    std::function<void(Recipe&)> change;
    const char* error;  // null: valid
    const Sentinel* is = &ErrInvalidRecipe;
  };
  const Case cases[] = {
      {"valid", [](Recipe&) {}, nullptr},
      {"blank id", [](Recipe& r) { r.ID = " "; }, "invalid sync recipe: id must be 1-80 ASCII letters, digits, '-' or '_'"},
      {"81 characters", [](Recipe& r) { r.ID = std::string(81, 'a'); },
       "invalid sync recipe: id must be 1-80 ASCII letters, digits, '-' or '_'"},
      {"id with a dot", [](Recipe& r) { r.ID = "rec.1"; },
       "invalid sync recipe: id must be 1-80 ASCII letters, digits, '-' or '_'"},
      {"blank name", [](Recipe& r) { r.Name = "  "; }, "invalid sync recipe: name must be 1-160 characters"},
      {"160 two-byte characters", [&](Recipe& r) {
         r.Name.clear();
         for (int i = 0; i < 160; ++i) r.Name += twoByte;
       },
       "invalid sync recipe: name must be 1-160 characters"},
      {"160 bytes", [](Recipe& r) { r.Name = std::string(160, 'n'); }, nullptr},
      {"capital namespace", [](Recipe& r) { r.Action.Kind = "Notes.append"; },
       "invalid sync recipe: action kind \"Notes.append\" must match <namespace>.<operation>"},
      {"two dots", [](Recipe& r) { r.Trigger.Kind = "notes.append.x"; },
       "invalid sync recipe: trigger kind \"notes.append.x\" must match <namespace>.<operation>"},
      {"credential by name", [](Recipe& r) { r.Trigger.Params = {{"TOKEN_ref", "x"}}; },
       "invalid sync recipe: trigger param \"TOKEN_ref\" cannot store credentials in recipe manifest"},
      {"api key by name", [](Recipe& r) { r.Action.Params = {{" X-Api_Key ", "x"}}; },
       "invalid sync recipe: action param \" X-Api_Key \" cannot store credentials in recipe manifest"},
      {"apiToken", [](Recipe& r) { r.Trigger.Params = {{"apiToken", "x"}}; },
       "invalid sync recipe: trigger param \"apiToken\" cannot store credentials in recipe manifest"},
      {"Client_Secret", [](Recipe& r) { r.Trigger.Params = {{"Client_Secret", "x"}}; },
       "invalid sync recipe: trigger param \"Client_Secret\" cannot store credentials in recipe manifest"},
      {"bearer value", [](Recipe& r) { r.Action.Params = {{"header", "Bearer abcdefgh12345678"}}; },
       "invalid sync recipe: action param \"header\" cannot store credentials in recipe manifest"},
      {"gateway key value", [](Recipe& r) { r.Action.Params = {{"ref", "zrv_" + std::string(24, 'k')}}; },
       "invalid sync recipe: action param \"ref\" cannot store credentials in recipe manifest"},
      {"4096 bytes", [](Recipe& r) { r.Action.Params = {{"body", std::string(4096, 'v')}}; }, nullptr},
      {"4097 bytes", [](Recipe& r) { r.Action.Params = {{"body", std::string(4097, 'v')}}; },
       "invalid sync recipe: action param \"body\" exceeds 4096 bytes"},
      {"health to tasks", [](Recipe& r) { r.Action.Kind = "tasks.upsert"; },
       "health data can only be routed to notes, the dashboard, local reminders, or a health writer: trigger "
       "\"health.sleepRollup\" cannot target \"tasks.upsert\"",
       &ErrHealthEgress},
      {"sensitivity HEALTH", [](Recipe& r) {
         r.Trigger = {"calendar.eventEnded", "", {{"sensitivity", " HEALTH "}}};
         r.Action.Kind = "tasks.upsert";
       },
       "health data can only be routed to notes, the dashboard, local reminders, or a health writer: trigger "
       "\"calendar.eventEnded\" cannot target \"tasks.upsert\"",
       &ErrHealthEgress},
      {"sensitivity to daily notes", [](Recipe& r) { r.Trigger = {"calendar.eventEnded", "", {{"sensitivity", " HEALTH "}}}; },
       nullptr},
      {"reminders.local", [](Recipe& r) { r.Action.Kind = "reminders.local"; }, nullptr},
      {"reminders.localx", [](Recipe& r) { r.Action.Kind = "reminders.localx"; },
       "health data can only be routed to notes, the dashboard, local reminders, or a health writer: trigger "
       "\"health.sleepRollup\" cannot target \"reminders.localx\"",
       &ErrHealthEgress},
      {"device_local without owner", [](Recipe& r) { r.OwnerDeviceID = " "; },
       "invalid sync recipe: device_local recipe requires ownerDeviceId or ownerPlatform"},
      {"scope in other case", [](Recipe& r) { r.RunnerScope = "Device_local"; },
       "invalid sync recipe: unsupported runnerScope \"Device_local\""},
      {"pinned eventkit", [](Recipe& r) {
         r = valid();
         r.Trigger.Kind = "calendar.eventEnded";
         r.Action.Kind = "reminders.eventkitSync";
         r.RunnerScope = kPinnedDevice;
         r.PrimaryDeviceID = "dev_b";
       },
       "invalid sync recipe: \"calendar.eventEnded\" / \"reminders.eventkitSync\" requires runnerScope \"device_local\""},
      {"pinned macnotes", [](Recipe& r) {
         r.Trigger.Kind = "calendar.eventEnded";
         r.Action.Kind = "macnotes.append";
         r.RunnerScope = kPinnedDevice;
         r.PrimaryDeviceID = "dev_b";
       },
       "invalid sync recipe: \"calendar.eventEnded\" / \"macnotes.append\" requires runnerScope \"device_local\""},
      {"pinned without primary", [](Recipe& r) {
         r.Trigger.Kind = "calendar.eventEnded";
         r.RunnerScope = kPinnedDevice;
       },
       "invalid sync recipe: pinned_device recipe requires primaryDeviceId"},
      {"negative failover", [](Recipe& r) {
         r.Trigger.Kind = "calendar.eventEnded";
         r.RunnerScope = kPinnedDevice;
         r.PrimaryDeviceID = "dev_b";
         r.FailoverAfterMinutes = -1;
       },
       "invalid sync recipe: failoverAfterMinutes cannot be negative"},
  };
  for (const auto& c : cases) {
    Recipe r = valid();
    c.change(r);
    auto v = Validate(r);
    if (!c.error) {
      EXPECT_TRUE(v) << c.name << ": " << v.error().Message();
      continue;
    }
    ASSERT_FALSE(v) << c.name;
    EXPECT_EQ(v.error().Message(), c.error) << c.name;
    EXPECT_TRUE(v.error().Is(*c.is)) << c.name;
    if (c.is == &ErrHealthEgress) {
      EXPECT_FALSE(v.error().Is(ErrInvalidRecipe)) << c.name;
    }
  }
}

TEST(ExecutionStatus, Badges) {
  struct Case {
    std::string scope, owner, ownerName, platform, primary;
    bool here;
    const char* badge;
  } cases[] = {
      {kDeviceLocal, "dev_me", "", "", "", true, "Runs on this device"},
      {kDeviceLocal, "", "", "LINUX", "", true, "Runs on this device"},
      {kDeviceLocal, "dev_x", "Studio Mac", "darwin", "", false, "Runs on Studio Mac"},
      {kDeviceLocal, "", "", "darwin", "", false, "Runs on macOS"},
      {kDeviceLocal, "", "", "Android", "", false, "Runs on paired iPhone / Android"},
      {kDeviceLocal, "dev_x", "", "windows", "", false, "Runs on another device"},
      {kPinnedDevice, "", "", "", "dev_me", true, "Pinned to this device"},
      {kPinnedDevice, "", "Office PC", "", "dev_x", false, "Pinned to Office PC"},
      {kPinnedDevice, "", "", "", "", false, "Pinned to another device"},
      {"paused", "dev_me", "", "", "", false, "Inactive"},
  };
  for (const auto& c : cases) {
    Recipe r = valid();
    r.RunnerScope = c.scope;
    r.OwnerDeviceID = c.owner;
    r.OwnerDeviceName = c.ownerName;
    r.OwnerPlatform = c.platform;
    r.PrimaryDeviceID = c.primary;
    r.Enabled = false;
    auto e = ExecutionStatus("dev_me", "linux", r);
    EXPECT_EQ(e.here, c.here) << c.badge;
    EXPECT_EQ(e.badge, c.badge);
  }
}

TEST(ManifestFile, LoadAndSave) {
  base::testing::TempDir tmp("zz-recipes");
  const fs::path file = tmp / ".zedizedu" / "sync-recipes.json";
  auto none = LoadFile(file);
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_EQ(none->SchemaVersion, 1);
  EXPECT_TRUE(none->Recipes.empty());

  Recipe r = valid();
  r.CreatedAt = r.UpdatedAt = "2026-12-28T12:00:00Z";
  ASSERT_TRUE(SaveFile(file, 0, {r}));
  const std::string text = *base::readWholeFile(file);
  EXPECT_EQ(text.substr(0, 38), "{\n  \"schemaVersion\": 1,\n  \"recipes\": [");
  EXPECT_NE(text.back(), '\n');
  EXPECT_EQ(Json::parse(text)["recipes"][0],
            Json::parse(R"({"id":"rec_0123456789ab","name":"Daily sleep","enabled":true,"runnerScope":"device_local",
              "ownerDeviceId":"dev_aaaaaaaaaaaa","trigger":{"kind":"health.sleepRollup"},
              "action":{"kind":"notes.appendDaily","params":{"noteRelPath":"Projects/Plan.md"}},
              "createdAt":"2026-12-28T12:00:00Z","updatedAt":"2026-12-28T12:00:00Z"})"));
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto back = LoadFile(file);
  ASSERT_TRUE(back);
  ASSERT_EQ(back->Recipes.size(), 1u);
  EXPECT_EQ(Json(back->Recipes[0]), Json(r));

  // An invalid recipe is refused and nothing is written.
  Recipe bad = r;
  bad.Name = "";
  auto refused = SaveFile(file, 1, {r, bad});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrInvalidRecipe));
  EXPECT_EQ(*base::readWholeFile(file), text);

  for (const char* corrupt : {"{", R"({"recipes":{}})", R"({"recipes":[{"enabled":"yes"}]})", "[]"}) {
    std::ofstream(file, std::ios::trunc) << corrupt;
    auto c = LoadFile(file);
    ASSERT_FALSE(c) << corrupt;
    EXPECT_EQ(c.error().Message().rfind("corrupt sync recipes manifest: ", 0), 0u) << c.error().Message();
  }
  std::ofstream(file, std::ios::trunc) << R"({"schemaVersion":3,"recipes":null})";
  EXPECT_EQ(LoadFile(file)->SchemaVersion, 3);
}

}  // namespace
}  // namespace zz::synchub::recipe
