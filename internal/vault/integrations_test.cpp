/*
 * Checks the integration switches through their real file in a temporary folder: the first-use
 * record, tolerant and failing reads, normalisation on save, and the lock for single-switch
 * changes. Each case builds its own folder and service, so no state carries over between cases.
 * Two fakes stand in for the sign-in and the clipper. Many checks compare stored text exactly, so
 * a change to key order or to omitted keys in to_json shows up here.
 */
#include "internal/vault/integrations.h"

#include <gtest/gtest.h>

#include "internal/vault/settings_test_util.h"

using namespace zz;
using namespace zz::vault;
using namespace zz::vault::testutil;

namespace {

// Results of enabledNames follow this order, so expected lists must too. An integration missing
// from this list would go unnoticed by every check that uses it.
const std::vector<std::string> kNames = {"googleMeet",          "googleChat",     "webClipper",   "crossSuiteDocs",
                                         "dashboardWebSources", "workConnectors", "twoDriveSync", "filesAutomation",
                                         "notesBridges",        "smartHome",      "mcpClient",    "taskSync"};

class FakeGoogle : public GoogleConnection {
 public:
  // Changed by tests between calls, to show at which moment the service asks for it.
  bool connected = false;
  bool Connected() override { return connected; }
};

class FakeClipper : public WebClipperControl {
 public:
  // Keeps one entry per call, so its size tells whether the service called the clipper at all, and
  // the entries show with which settings.
  std::vector<WebClipperSettings> applied;
  void applyWebClipperState(const WebClipperSettings& s) override { applied.push_back(s); }
};

// Asks for one name at a time, each of which reads the file afresh, so the result reflects what is
// stored now and not what an earlier call saw.
std::vector<std::string> enabledNames(IntegrationsService& svc) {
  std::vector<std::string> on;
  for (const auto& n : kNames) {
    if (svc.integrationEnabled(n)) on.push_back(n);
  }
  return on;
}

}  // namespace

TEST(Integrations, FirstUseWritesEverythingOffButMeetWhenSignedIn) {
  struct Case {
    const char* name;
    bool withGoogle;
    bool connected;
    std::vector<std::string> wantOn;
  };
  const std::vector<Case> cases = {
      {"signed in", true, true, {"googleMeet"}},
      {"signed out", true, false, {}},
      {"no sign-in service", false, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    FakeGoogle google;
    google.connected = c.connected;
    // The null pointer stands for a build of the service without a sign-in, which must count as
    // signed out. The settings folder does not exist yet, so the first write has to create it.
    IntegrationsService svc(c.withGoogle ? &google : nullptr, nullptr, t.path() / "settings");
    const fs::path file = t.path() / "settings" / kIntegrationsFile;
    // Asking about an unrelated switch is enough to create the file.
    EXPECT_FALSE(svc.integrationEnabled("smartHome"));
    ASSERT_TRUE(fs::exists(file));
    EXPECT_EQ(modeOf(file), 0600u);
    // Written once: later tests read it, even after the sign-in changes.
    google.connected = !c.connected;
    EXPECT_EQ(enabledNames(svc), c.wantOn);
    // Pins the whole file: key order, null for extension ids never set, and no noteChecklistFilter
    // key while the filter is empty.
    EXPECT_EQ(
        slurp(file),
        std::string(R"({"googleMeet":{"enabled":)") + (c.wantOn.empty() ? "false" : "true") +
            R"(},"googleChat":{"enabled":false,"allowPost":false},)"
            R"("webClipper":{"enabled":false,"autoSummary":false,"devExtensionId":"","publishedExtensionIds":null},)"
            R"("crossSuiteDocs":{"enabled":false,"google":false,"apple":false,"proton":false},)"
            R"("dashboardWebSources":{"enabled":false},"workConnectors":{"enabled":false},)"
            R"("twoDriveSync":{"enabled":false},"filesAutomation":{"enabled":false},)"
            R"("notesBridges":{"enabled":false},"smartHome":{"enabled":false},"mcpClient":{"enabled":false},)"
            R"("taskSync":{"enabled":false,"syncNoteChecklists":false,"providers":{"googleTasks":false,)"
            R"("microsoftToDo":false,"caldav":false,"todoist":false,"ticktick":false,"appleReminders":false}}})");
  }
}

TEST(Integrations, ReadingTheFile) {
  struct Case {
    const char* name;
    std::string content;  // "<dir>": a folder in its place
    std::vector<std::string> wantOn;
    std::string wantGetErrorPrefix;  // empty: IntegrationsGet succeeds
  };
  // The wrong-type case also switches mcpClient on, yet expects no name: one bad value makes the
  // entire file invalid, not just its own record. Nulls and unknown keys, by contrast, are
  // accepted.
  const std::vector<Case> cases = {
      {"only smartHome", R"({"smartHome": {"enabled": true}})", {"smartHome"}, ""},
      {"nulls read as off", R"({"taskSync": null, "mcpClient": {"enabled": null}})", {}, ""},
      {"unknown keys ignored", R"({"future": {"enabled": true}, "mcpClient": {"enabled": true}})", {"mcpClient"}, ""},
      {"not json", "{{", {}, "invalid integrations file: "},
      {"wrong type",
       R"({"smartHome": {"enabled": "yes"}, "mcpClient": {"enabled": true}})",
       {},
       "invalid integrations file: "},
      {"record not an object", R"({"smartHome": true})", {}, "invalid integrations file: "},
      {"unreadable", "<dir>", {}, "read "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    const fs::path file = t.path() / kIntegrationsFile;
    if (c.content == "<dir>") {
      // A folder with the file's name makes reading fail for a reason other than absence, so the
      // first-use path must not be taken.
      fs::create_directory(file);
    } else {
      spit(file, c.content);
    }
    IntegrationsService svc(nullptr, nullptr, t.path());
    // integrationEnabled hides the error and answers false, while IntegrationsGet below reports
    // it. Both are checked against the same file.
    EXPECT_EQ(enabledNames(svc), c.wantOn);
    auto got = svc.IntegrationsGet();
    if (c.wantGetErrorPrefix.empty()) {
      EXPECT_TRUE(got) << got.error().Message();
    } else {
      ASSERT_FALSE(got);
      // rfind with position 0 can match only at the start, so this tests a prefix; the rest of the
      // message comes from lower layers and is left open.
      EXPECT_EQ(got.error().Message().rfind(c.wantGetErrorPrefix, 0), 0u) << got.error().Message();
    }
    if (c.content != "<dir>") {
      EXPECT_EQ(slurp(file), c.content);  // never repaired
    }
  }
}

TEST(Integrations, UnknownNameAnswersFalse) {
  TempDir t;
  spit(t.path() / kIntegrationsFile, R"({"smartHome": {"enabled": true}})");
  IntegrationsService svc(nullptr, nullptr, t.path());
  // Wrong case, an empty name, and keys that exist only inside a record, such as googleTasks, must
  // not match. The file has smartHome on, so a match that ignored case would show.
  for (const char* name : {"", "SmartHome", "smarthome", "enabled", "providers", "googleTasks"}) {
    EXPECT_FALSE(svc.integrationEnabled(name)) << name;
  }
}

TEST(Integrations, SaveNormalises) {
  struct Case {
    const char* name;
    std::string in;
    const char* key;
    std::string wantRecord;  // the stored record of `key`, compact JSON
  };
  // Covers each rule of normalisation. Cross-suite and task sync are reset whole when off, chat
  // loses only posting, and the clipper loses summaries but keeps its ids, with [] staying
  // distinct from null. "weekly" turns into the default filter, whereas an empty one is not filled
  // in.
  const std::vector<Case> cases = {
      {"chat off drops posting", R"({"googleChat": {"enabled": false, "allowPost": true}})", "googleChat",
       R"({"enabled":false,"allowPost":false})"},
      {"chat on keeps posting", R"({"googleChat": {"enabled": true, "allowPost": true}})", "googleChat",
       R"({"enabled":true,"allowPost":true})"},
      {"cross-suite off clears the suites", R"({"crossSuiteDocs": {"google": true, "proton": true}})", "crossSuiteDocs",
       R"({"enabled":false,"google":false,"apple":false,"proton":false})"},
      {"clipper off drops summaries",
       R"({"webClipper": {"autoSummary": true, "devExtensionId": "abc", "publishedExtensionIds": []}})", "webClipper",
       R"({"enabled":false,"autoSummary":false,"devExtensionId":"abc","publishedExtensionIds":[]})"},
      {"unknown filter", R"({"taskSync": {"enabled": true, "noteChecklistFilter": "weekly"}})", "taskSync",
       R"({"enabled":true,"syncNoteChecklists":false,"noteChecklistFilter":"due_or_flagged","providers":{"googleTasks":false,"microsoftToDo":false,"caldav":false,"todoist":false,"ticktick":false,"appleReminders":false}})"},
      {"empty filter left out", R"({"taskSync": {"enabled": true, "noteChecklistFilter": ""}})", "taskSync",
       R"({"enabled":true,"syncNoteChecklists":false,"providers":{"googleTasks":false,"microsoftToDo":false,"caldav":false,"todoist":false,"ticktick":false,"appleReminders":false}})"},
      {"all kept", R"({"taskSync": {"enabled": true, "noteChecklistFilter": "all", "providers": {"caldav": true}}})",
       "taskSync",
       R"({"enabled":true,"syncNoteChecklists":false,"noteChecklistFilter":"all","providers":{"googleTasks":false,"microsoftToDo":false,"caldav":true,"todoist":false,"ticktick":false,"appleReminders":false}})"},
      {"task sync off resets it",
       R"({"taskSync": {"enabled": false, "syncNoteChecklists": true, "noteChecklistFilter": "all", "providers": {"googleTasks": true, "todoist": true}}})",
       "taskSync",
       R"({"enabled":false,"syncNoteChecklists":false,"providers":{"googleTasks":false,"microsoftToDo":false,"caldav":false,"todoist":false,"ticktick":false,"appleReminders":false}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir t;
    IntegrationsService svc(nullptr, nullptr, t.path());
    auto saved = svc.IntegrationsSet(c.in);
    ASSERT_TRUE(saved) << saved.error().Message();
    // Picks one record out of the stored file, so a case need not spell out the other eleven.
    Json stored = *ParseJson(slurp(t.path() / kIntegrationsFile));
    EXPECT_EQ(DumpJson(stored[c.key]), c.wantRecord);
    // The text returned by a save must equal the file byte for byte, and a later read must give
    // the same again. A caller can thus use the answer of a save without reading back.
    EXPECT_EQ(*saved, slurp(t.path() / kIntegrationsFile));
    auto got = svc.IntegrationsGet();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, *saved);
  }
}

TEST(Integrations, SaveReplacesTheFileWholeAndDrivesTheClipper) {
  TempDir t;
  FakeGoogle google;
  google.connected = true;
  FakeClipper clipper;
  IntegrationsService svc(&google, &clipper, t.path());
  const fs::path file = t.path() / kIntegrationsFile;
  ASSERT_TRUE(svc.IntegrationsSet(R"({"smartHome": {"enabled": true}, "googleMeet": {"enabled": true}})"));
  // Names only webClipper, so smartHome and googleMeet from the first save must go off. The
  // connected sign-in does not bring Meet back, because the file already exists.
  auto saved = svc.IntegrationsSet(R"({"webClipper": {"enabled": true, "autoSummary": true}})");
  ASSERT_TRUE(saved);
  EXPECT_EQ(enabledNames(svc), std::vector<std::string>{"webClipper"});
  EXPECT_EQ(modeOf(file), 0600u);
  // Each successful save reaches the clipper, even the first, which did not mention it and so
  // passes it on as switched off.
  ASSERT_EQ(clipper.applied.size(), 2u);
  EXPECT_FALSE(clipper.applied[0].enabled);
  EXPECT_TRUE(clipper.applied[1].enabled);
  EXPECT_TRUE(clipper.applied[1].autoSummary);

  const std::string before = slurp(file);
  // One input fails in parsing, one on a number where a bool belongs, and one for being an array
  // instead of an object. All three must stop before the write, which the unchanged file and call
  // count confirm after the loop.
  for (const char* bad : {"not json", R"({"smartHome": {"enabled": 1}})", "[]"}) {
    SCOPED_TRACE(bad);
    auto r = svc.IntegrationsSet(bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message().rfind("invalid integrations config: ", 0), 0u) << r.error().Message();
  }
  EXPECT_EQ(slurp(file), before);
  EXPECT_EQ(clipper.applied.size(), 2u);

  // A write that fails changes nothing and leaves the clipper alone.
  TempDir u;
  // An ordinary file takes the place of the settings folder, so nothing can be created below it
  // and the write must fail.
  spit(u.path() / "blocked", "");
  IntegrationsService blocked(nullptr, &clipper, u.path() / "blocked");
  EXPECT_FALSE(blocked.IntegrationsSet(R"({"webClipper": {"enabled": true}})"));
  EXPECT_EQ(clipper.applied.size(), 2u);
  // And a first-use record that cannot be written counts as all off.
  EXPECT_FALSE(blocked.integrationEnabled("webClipper"));
  // The same failure that integrationEnabled turns into false is passed on as an error here.
  EXPECT_FALSE(blocked.IntegrationsGet());
}

TEST(Integrations, SingleSwitchWriterUnderTheLock) {
  TempDir t;
  IntegrationsService svc(nullptr, nullptr, t.path());
  ASSERT_TRUE(svc.IntegrationsSet(R"({"mcpClient": {"enabled": true}})"));
  {
    // Held across load, change and write, so that no other save can slip in between and be lost.
    // The block must end before enabledNames, because integrationEnabled takes the same
    // non-recursive mutex.
    std::lock_guard lock(svc.lock());
    auto c = svc.loadIntegrationsLocked();
    ASSERT_TRUE(c);
    c->taskSync.enabled = true;
    c->taskSync.providers.googleTasks = true;
    ASSERT_TRUE(writeIntegrationsFile(*svc.integrationsPath(), *c));
  }
  // mcpClient is still on: this way of writing changes single switches, unlike IntegrationsSet,
  // which replaces them all.
  EXPECT_EQ(enabledNames(svc), (std::vector<std::string>{"mcpClient", "taskSync"}));
}

TEST(Integrations, FileUnderATemporaryHome) {
  // Comes before the service and lasts to the end of the test, so the default settings folder
  // resolves inside the temporary home and not the user's own.
  ScopedHome home;
  // Leaves out settingsDir, which makes integrationsPath fall back to the application's settings
  // folder.
  IntegrationsService svc(nullptr, nullptr);
  auto path = svc.integrationsPath();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, home.appConfigDir() / "integrations.json");
  ASSERT_TRUE(svc.IntegrationsSet(R"({"notesBridges": {"enabled": true}})"));
  EXPECT_TRUE(svc.integrationEnabled("notesBridges"));
  EXPECT_EQ(modeOf(*path), 0600u);
  // The folder must be closed to others as well, not only the file.
  EXPECT_EQ(modeOf(home.appConfigDir()), 0700u);
}
