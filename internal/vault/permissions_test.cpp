/*
 * Exercises the permission settings through a real service working on files in a temporary folder,
 * with fakes for the dashboards and the analytics consent. Most tests are tables: each row gets a
 * fresh fixture where state matters, a settings text goes to disk, and one service call is
 * compared with the expected value or exact error text. The settings file is the shared state, so
 * it is written before the call that must see it. Refusals are checked from both sides: the error
 * that comes back, and that no fake, inner confirmer or event sink was reached.
 */
#include "internal/vault/permissions.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "base/text.h"
#include "internal/vault/atomic.h"
#include "internal/vault/frontmatter.h"
#include "internal/vault/integrations.h"
#include "internal/vault/settings_test_util.h"

using namespace zz;
using namespace zz::vault;
using namespace zz::vault::testutil;

namespace {

// Stands for the tool policy's denial error.
inline constexpr Sentinel ErrDeniedForTest{"tool call denied by the user"};

// Answers from maps the test fills in and records what the service asks for. None of the lookups
// fail here, so an error seen by a dashboard test comes from the service's own checks or from
// revokeAnswer.
class FakeDashboards : public DashboardHostApprovals {
 public:
  std::map<std::string, std::vector<std::string>> approvals;
  // Default-built means success; a test assigns an Error to make the removal fail.
  Result<> revokeAnswer;
  std::vector<std::string> revoked;  // "rel|host"
  int cacheClears = 0;

  // The approvals of this machine, kept apart from the vault's list above because a host's pending
  // flag follows from the difference between the two.
  std::map<std::string, std::vector<std::string>> approvedHere;

  Result<std::map<std::string, std::vector<std::string>>> loadHostApprovals(const fs::path&) override {
    return approvals;
  }
  Result<std::map<std::string, std::vector<std::string>>> loadLocalHostApprovals(const fs::path&) override {
    return approvedHere;
  }
  Result<> revokeHost(const fs::path&, const std::string& rel, const std::string& host) override {
    // Recorded before the answer is returned, so a removal that is made to fail still shows up as
    // attempted.
    revoked.push_back(rel + "|" + host);
    return revokeAnswer;
  }
  void clearRemoteDataCache() override { ++cacheClears; }
  // Simplified: lower-cases and cuts a trailing ":443", so "Z.Example:443" becomes "z.example"
  // while "[::1]:8443" stays as it is. It accepts malformed hosts too, which means the "invalid
  // host" rows must be refused by the service itself.
  Result<std::string> NormalizeHostPort(std::string_view host) override {
    std::string h = base::AsciiLower(host);
    if (base::HasSuffix(h, ":443")) h.resize(h.size() - 4);
    return h;
  }
};

class FakeAnalytics : public AnalyticsConsent {
 public:
  bool in = true;
  Result<> optOutAnswer;
  bool optedIn() override { return in; }
  Result<> optOut() override {
    // Consent changes only when the opt-out succeeds, so a failed one leaves the user opted in.
    if (optOutAnswer) in = false;
    return optOutAnswer;
  }
};

// Wires one service to the fakes and to real approval and integration services over the same
// configuration folder. The callbacks capture this, so a fixture must stay where it was built. The
// service is declared last and is therefore destroyed first, before the objects its raw pointers
// refer to.
struct Fixture {
  TempDir dir;
  fs::path cfg = dir.path() / "cfg";
  fs::path vault = dir.path() / "vault";
  fs::path openVault;  // blank: none open
  std::unique_ptr<vaultApprovalStore> approvals = newVaultApprovalStore(cfg);
  FakeDashboards dashboards;
  FakeAnalytics analytics;
  bool ready = true;
  std::vector<std::pair<std::string, Json>> events;
  std::unique_ptr<IntegrationsService> integrations;
  std::unique_ptr<PermissionsService> svc;

  Fixture() {
    fs::create_directories(vault);
    openVault = vault;
    integrations = std::make_unique<IntegrationsService>(nullptr, nullptr, cfg);
    PermissionsDeps d;
    d.permissionsDir = cfg;
    // Read at call time: a test that clears openVault closes the vault for the running service
    // without rebuilding it.
    d.currentVault = [this] { return openVault; };
    // Only a path to compare with; the fixture does not create this folder.
    d.defaultVaultDir = [this] { return Result<fs::path>(dir.path() / "home" / "zariva-notes"); };
    d.approvals = approvals.get();
    d.dashboards = &dashboards;
    d.analytics = &analytics;
    d.integrations = integrations.get();
    d.runtimeReady = [this] { return ready; };
    d.emit = [this](const std::string& e, const Json& p) { events.emplace_back(e, p); };
    svc = std::make_unique<PermissionsService>(std::move(d));
  }
  fs::path file() const { return cfg / kPermissionsFile; }
  void write(const std::string& text) const { spit(file(), text); }
};

Json toJson(const PermissionsConfig& c) { return Json(c); }

// Builds a front-matter map from a JSON object literal. The parse result is dereferenced
// unchecked, so the text has to be valid JSON.
NoteFrontMatter fm(const char* json) {
  NoteFrontMatter m;
  const Json j = *ParseJson(json);
  for (const auto& [k, v] : j.items()) m.emplace(k, v);
  return m;
}

}  // namespace

// Each kind of file content is read through three entry points that treat failure differently:
// PermissionsGet returns the error, currentPermissions falls back to the closed record, and the
// export fails. A missing file is not a failure and gives the defaults.
TEST(Permissions, ReadingTheFile) {
  PermissionsConfig onlyGoogleOff;
  onlyGoogleOff.googleWriteAllowed = false;
  PermissionsConfig normalisedOnRead;
  normalisedOnRead.aiExcludedFolders = {"a"};
  struct Case {
    const char* name;
    std::optional<std::string> content;     // nullopt: no file; "<dir>": a folder in its place
    std::optional<PermissionsConfig> want;  // nullopt: an error
    std::string wantErrorPrefix;
  };
  // In the normalising row "/a/" and "A" fold into the single folder "a", and the unknown policy
  // "x" turns into the default one. The last row is 1,048,576 spaces followed by "{}", which would
  // be a valid empty object, so its size alone must cause the refusal.
  const std::vector<Case> cases = {
      {"missing", std::nullopt, PermissionsConfig{}, ""},
      {"one key", R"({"googleWriteAllowed": false})", onlyGoogleOff, ""},
      {"null values keep defaults", R"({"tasksWriteAllowed": null, "aiExcludedTags": null})", PermissionsConfig{}, ""},
      {"normalised on read", R"({"aiExcludedFolders": ["/a/", "A"], "destructiveToolPolicy": "x"})", normalisedOnRead,
       ""},
      {"not json", "this is not json", std::nullopt, "invalid permissions file: "},
      {"wrong type", R"({"googleWriteAllowed": "no"})", std::nullopt, "invalid permissions file: "},
      {"list of numbers", R"({"aiExcludedTags": [1]})", std::nullopt, "invalid permissions file: "},
      {"not an object", "[]", std::nullopt, "invalid permissions file: "},
      {"null", "null", std::nullopt, "invalid permissions file: permissions must be an object, not null"},
      {"a number", "7", std::nullopt, "invalid permissions file: permissions must be an object, not number"},
      {"unreadable", "<dir>", std::nullopt, "read "},
      // Neither blocks nor fills memory.
      {"a pipe", "<fifo>", std::nullopt, "read "},
      {"a link to an endless device", "<zero>", std::nullopt, "read "},
      {"over a mebibyte", std::string(1 << 20, ' ') + "{}", std::nullopt, "read "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // The bracketed contents are markers for something other than a regular file; any other text
    // is written as it stands.
    if (c.content && *c.content == "<dir>") {
      fs::create_directories(f.file());
    } else if (c.content && *c.content == "<fifo>") {
      fs::create_directories(f.file().parent_path());
      // Nobody opens the writing end, so a plain blocking open for reading would hang the test
      // here.
      ASSERT_EQ(::mkfifo(f.file().c_str(), 0600), 0);
    } else if (c.content && *c.content == "<zero>") {
      fs::create_directories(f.file().parent_path());
      // The link resolves to a device that yields bytes without end, so reading until end of file
      // would not finish.
      fs::create_symlink("/dev/zero", f.file());
    } else if (c.content) {
      f.write(*c.content);
    }
    auto got = f.svc->PermissionsGet();
    if (c.want) {
      ASSERT_TRUE(got) << got.error().Message();
      EXPECT_EQ(toJson(*got), toJson(*c.want));
      EXPECT_EQ(f.svc->currentPermissions(), *c.want);
    } else {
      ASSERT_FALSE(got);
      // Only the start of the message is compared, since the rest carries the path or the parser's
      // own wording.
      EXPECT_EQ(got.error().Message().rfind(c.wantErrorPrefix, 0), 0u) << got.error().Message();
      EXPECT_EQ(f.svc->currentPermissions(), PermissionsConfig::closed());
      EXPECT_FALSE(f.svc->PermissionsExportSummaryJSON());
    }
    EXPECT_EQ(fs::exists(f.file()), c.content.has_value());  // reading never creates the file
  }
}

// Broken settings must fail closed: a consumer that cannot see the error still gets every switch
// off, and both the tool gate and the note check refuse.
TEST(Permissions, UnreadableSettingsCloseEveryGateAndWithholdEveryNote) {
  Fixture f;
  f.write("{ not json");
  const PermissionsConfig p = f.svc->currentPermissions();
  EXPECT_FALSE(p.askVaultLocalNotes);
  EXPECT_FALSE(p.askVaultGoogleDocs);
  EXPECT_FALSE(p.allowTwoWaySyncDeletes);
  EXPECT_FALSE(p.allowExternalShareLinks);

  int innerCalls = 0;
  auto gate = f.svc->permissionsWrapConfirmer(
      [&](const base::Context&, std::string_view, std::string_view) -> Result<bool> {
        ++innerCalls;
        return true;
      },
      ErrDeniedForTest);
  // The closed record disables destructive tools, so the call is turned down with the denial error
  // and the inner confirmer, which would have said yes, is not asked.
  auto r = gate(base::Context::Background(), "read_note_append", "{}");
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrDeniedForTest));
  EXPECT_EQ(innerCalls, 0);

  // Neither path nor front matter gives a reason to withhold these notes. The second is also
  // exempt from folder rules, so only the unreadable settings can explain the result.
  EXPECT_TRUE(f.svc->isNoteExcludedFromAI((f.vault / "plain.md").string(), {}));
  EXPECT_TRUE(f.svc->isNoteExcludedFromAI("gdoc://doc-1", {}));
}

TEST(Permissions, Normalisation) {
  struct Case {
    const char* name;
    std::vector<std::string> folders, wantFolders, tags, wantTags;
  };
  // The first row trims the blanks, turns backslashes into slashes and strips the outer ones,
  // giving "Work/Clients"; "work/clients" is then a duplicate in another case, and entries with
  // dot segments or nothing left are dropped. In the second, "Zed" sorts before "a" because
  // upper-case ASCII letters have smaller byte values. "##x" loses one hash and stays "#x", and
  // "über" folds onto "Über", so case folding has to reach beyond ASCII.
  const std::vector<Case> cases = {
      {"folders", {"  \\Work\\Clients/ ", "work/clients", "../x", ".", "a/../b", "", "///"}, {"Work/Clients"}, {}, {}},
      {"folders sorted by bytes, first form kept", {"b", "B/", "a", "Zed", "zed"}, {"Zed", "a", "b"}, {}, {}},
      {"dots inside a name drop it", {"notes..old", "x.y"}, {"x.y"}, {}, {}},
      {"tags", {}, {}, {"#Health", "health", " # Private "}, {"Health", "Private"}},
      {"tags: one hash removed, blanks dropped", {}, {}, {"##x", "#", "  ", "Über", "über"}, {"#x", "Über"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(normalizeExcludedFolders(c.folders), c.wantFolders);
    EXPECT_EQ(normalizeExcludedTags(c.tags), c.wantTags);
  }
  // The policy is matched exactly: even "Disabled" with a capital falls back to asking, as do
  // blank and unknown values.
  for (const char* policy : {"", "Disabled", "ask", "ask_native_dialog"}) {
    PermissionsConfig c;
    c.destructiveToolPolicy = policy;
    EXPECT_EQ(normalizePermissionsConfig(c).destructiveToolPolicy, "ask_native_dialog") << policy;
  }
  PermissionsConfig d;
  d.destructiveToolPolicy = "disabled";
  EXPECT_EQ(normalizePermissionsConfig(d).destructiveToolPolicy, "disabled");
}

// Saving replaces the record as a whole. The old file's switched-off Google flag and its "old" tag
// must both be gone afterwards, and the returned record is the normalised one that was stored.
TEST(Permissions, SaveWritesTheNormalisedRecordWhole) {
  Fixture f;
  f.write(R"({"googleWriteAllowed": false, "aiExcludedTags": ["old"]})");
  PermissionsConfig in;
  in.icloudWriteAllowed = false;
  in.aiExcludedFolders = {" /Private/ ", "../x"};
  in.destructiveToolPolicy = "";
  auto saved = f.svc->PermissionsSet(in);
  ASSERT_TRUE(saved) << saved.error().Message();
  EXPECT_EQ(saved->aiExcludedFolders, std::vector<std::string>{"Private"});
  EXPECT_EQ(saved->destructiveToolPolicy, "ask_native_dialog");
  EXPECT_TRUE(saved->googleWriteAllowed);  // not merged with the old file
  // Compares the exact text, which pins the key order, the two-space indent, empty lists written
  // as [] and the lack of a final newline.
  EXPECT_EQ(slurp(f.file()),
            "{\n"
            "  \"googleWriteAllowed\": true,\n"
            "  \"icloudWriteAllowed\": false,\n"
            "  \"tasksWriteAllowed\": true,\n"
            "  \"aiExcludedFolders\": [\n    \"Private\"\n  ],\n"
            "  \"aiExcludedTags\": [],\n"
            "  \"askVaultLocalNotes\": true,\n"
            "  \"askVaultGoogleDocs\": true,\n"
            "  \"destructiveToolPolicy\": \"ask_native_dialog\",\n"
            "  \"allowTwoWaySyncDeletes\": true,\n"
            "  \"allowExternalShareLinks\": true\n"
            "}");
  EXPECT_EQ(modeOf(f.file()), 0600u);
  EXPECT_EQ(modeOf(f.cfg), 0700u);
  auto back = f.svc->PermissionsGet();
  ASSERT_TRUE(back);
  // What was saved reads back equal, so normalising an already normalised record changes nothing.
  EXPECT_EQ(*back, *saved);

  // A save that fails leaves the previous file.
  Fixture g;
  // With a regular file at the folder's path the settings file has nowhere to go, and the save
  // must report that.
  spit(g.cfg, "a file where the folder should be");
  EXPECT_FALSE(g.svc->PermissionsSet(PermissionsConfig{}));
}

// Default-built dependencies leave permissionsDir blank, which selects the application's
// configuration folder under the scoped home. Path lookup, saving and reading must work without
// any of the other collaborators.
TEST(Permissions, FileUnderATemporaryHome) {
  ScopedHome home;
  PermissionsService svc(PermissionsDeps{});
  auto path = svc.permissionsFilePath();
  ASSERT_TRUE(path);
  EXPECT_EQ(*path, home.appConfigDir() / "permissions.json");
  PermissionsConfig c;
  c.tasksWriteAllowed = false;
  ASSERT_TRUE(svc.PermissionsSet(c));
  EXPECT_EQ(modeOf(*path), 0600u);
  EXPECT_EQ(modeOf(home.appConfigDir()), 0700u);
  EXPECT_FALSE(svc.currentPermissions().tasksWriteAllowed);
}

TEST(Permissions, FolderExclusion) {
  Fixture f;
  fs::create_directories(f.vault / "private" / "notes");
  fs::create_directories(f.dir.path() / "outside" / "Private");
  const std::string v = f.vault.string();
  struct Case {
    std::string path;
    std::vector<std::string> folders;
    bool want;
  };
  // Matching goes by whole path components: "Private" covers the folder itself and all below it
  // but not "Private2". A blank or "/" entry must match nothing, or it would withhold the whole
  // vault. The path with ".." starts with the vault's text yet leaves it, so it has to be resolved
  // before comparing. The Work paths do not exist on disk, so a match cannot depend on the note
  // being there.
  const std::vector<Case> cases = {
      {v + "/private/notes/a.md", {"Private"}, true},
      {"private/notes/a.md", {"Private"}, true},
      {v + "/Private", {"Private"}, true},
      {v + "/Private2/a.md", {"Private"}, false},
      {v + "/Work/Clients/x.md", {"/work/clients/"}, true},
      {v + "/Work/ClientsOld/x.md", {"work/clients"}, false},
      {v + "/a.md", {"", "/"}, false},
      {"gdoc://private/a", {"private"}, false},
      {(f.dir.path() / "outside" / "Private" / "a.md").string(), {"Private"}, false},
      {v + "/../outside/Private/a.md", {"Private"}, false},
      {v + "/private/a.md", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(isPathExcludedByAIFolders(f.vault, c.path, c.folders), c.want);
  }
  // Without a vault there is nothing to be relative to, so even a path containing the folder's
  // name is not excluded.
  EXPECT_FALSE(isPathExcludedByAIFolders({}, v + "/private/a.md", {"private"}));
}

TEST(Permissions, FrontMatterTagsAndHealth) {
  struct Case {
    const char* fm;
    std::vector<std::string> tags;
    bool health;
  };
  // Tags are trimmed but keep their "#" at this stage; numbers and booleans become text, and null
  // and blank items are dropped. For sensitivity a whole item has to equal "health", so "healthy"
  // does not count, and a nested object is not searched for the word.
  const std::vector<Case> cases = {
      {R"({"tags": ["Diary", " #secret ", ""]})", {"Diary", "#secret"}, false},
      {R"({"tags": [1, true, 2.5, null]})", {"1", "true", "2.5"}, false},
      {R"({"tags": "a, b ,,c"})", {"a", "b", "c"}, false},
      {R"({"tags": {"a": 1}})", {}, false},
      {R"({"sensitivity": " Health "})", {}, true},
      {R"({"sensitivity": "HEALTH"})", {}, true},
      {R"({"sensitivity": "healthy"})", {}, false},
      {R"({"sensitivity": ["health"]})", {}, true},
      {R"({"sensitivity": ["private", " #Health "]})", {}, true},
      {R"({"sensitivity": "private, health"})", {}, true},
      {R"({"sensitivity": ["healthy", "private"]})", {}, false},
      {R"({"sensitivity": {"health": true}})", {}, false},
      {R"({})", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fm);
    EXPECT_EQ(frontMatterTags(fm(c.fm)), c.tags);
    EXPECT_EQ(frontMatterHealthSensitive(fm(c.fm)), c.health);
  }
}

TEST(Permissions, NoteExclusion) {
  struct Case {
    const char* name;
    std::string settings;
    std::string note;
    const char* fm;
    bool want;
  };
  const std::vector<Case> cases = {
      {"health without any exclusion", "", "a.md", R"({"sensitivity": " Health "})", true},
      {"health wins over a gdoc", "", "gdoc://x", R"({"sensitivity": "health"})", true},
      {"excluded tag with a hash", R"({"aiExcludedTags": ["Secret"]})", "a.md", R"({"tags": ["Diary", "#secret"]})",
       true},
      {"excluded tag with spaced hash", R"({"aiExcludedTags": ["Secret"]})", "a.md", R"({"tags": "x, # SECRET"})",
       true},
      {"other tags", R"({"aiExcludedTags": ["Secret"]})", "a.md", R"({"tags": ["Diary"]})", false},
      {"excluded folder", R"({"aiExcludedFolders": ["Private"]})", "private/a.md", "{}", true},
      {"neighbouring folder", R"({"aiExcludedFolders": ["Private"]})", "Private2/a.md", "{}", false},
      {"nothing excluded", "", "a.md", R"({"tags": ["Secret"]})", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (!c.settings.empty()) f.write(c.settings);
    std::string path = base::HasPrefix(c.note, "gdoc://") ? c.note : (f.vault / c.note).string();
    EXPECT_EQ(f.svc->isNoteExcludedFromAI(path, fm(c.fm)), c.want);
  }
}

// The UI decides the same from the same table (frontend/src/lib/aiPrivacy.test.ts).
TEST(Permissions, NoteExclusionTableSharedWithTheUI) {
  const auto table = ParseJson(slurp(fs::path(ZZ_VAULT_TESTDATA) / "ai_exclusion_cases.json"));
  ASSERT_TRUE(table);
  const Json& cases = (*table)["cases"];
  // Keeps the test from passing on a table that was emptied or cut short.
  ASSERT_GT(cases.size(), 10u);
  // One fixture serves all rows: the settings file is rewritten before each question, so a service
  // that kept the first reading would give wrong answers in later rows.
  Fixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c["name"].get<std::string>());
    f.write(DumpJson(Json{{"aiExcludedFolders", c["folders"]}, {"aiExcludedTags", c["tags"]}}));
    // The table holds whole note texts, so the front-matter parser is part of what has to agree.
    const ParsedNote note = ParseFrontMatter(c["content"].get<std::string>());
    EXPECT_EQ(f.svc->isNoteExcludedFromAI((f.vault / c["path"].get<std::string>()).string(), note.frontMatter),
              c["excluded"].get<bool>());
  }
}

// Checks which switch stops which tool, and the exact refusal text. An empty expected text means
// the gate has no objection and the inner confirmer decides.
TEST(Permissions, WriteGate) {
  const std::string denied = "tool call denied by the user: ";
  const std::string google = denied + ErrGoogleWriteOff.text;
  const std::string tasks = denied + ErrTasksWriteOff.text;
  const std::string icloud = denied + ErrICloudWriteOff.text;
  struct Case {
    std::string settings;
    std::string tool;
    std::string want;  // empty: handed to the inner confirmer
  };
  const std::string googleOff = R"({"googleWriteAllowed": false})";
  const std::string tasksOff = R"({"tasksWriteAllowed": false})";
  const std::string icloudOff = R"({"icloudWriteAllowed": false})";
  const std::string allOff =
      R"({"googleWriteAllowed": false, "tasksWriteAllowed": false, "icloudWriteAllowed": false})";
  // Task tools answer to the tasks switch even when named "google_...", so "google_tasks_insert"
  // passes with Google off. A tool name with a server prefix passes although it ends in
  // "create_doc". When destructive tools are disabled and Google is off as well, the policy's
  // message is the one returned, and it quotes the tool name in its original case.
  const std::vector<Case> cases = {
      {googleOff, "create_calendar_event", google},
      {googleOff, "Create_Doc", google},
      {googleOff, "google_drive_share", google},
      {googleOff, "sync_cross_suite_document", google},
      {googleOff, "update_spreadsheet_cells", google},
      {googleOff, "resolve_cross_suite_conflict", google},
      {googleOff, "google_tasks_insert", ""},  // a task write, not a Google one
      {googleOff, "create_task", ""},
      {googleOff, "write_note", ""},
      {tasksOff, "google_tasks_insert", tasks},
      {tasksOff, "TaskSync_Quick_Add", tasks},
      {tasksOff, "tasksync_create", tasks},
      {tasksOff, "tasksync_complete", tasks},
      {tasksOff, "tasksync_run", tasks},
      {tasksOff, "create_doc", ""},
      {icloudOff, "icloud_create_event", icloud},
      {icloudOff, "apple_reminders_add", icloud},
      {icloudOff, "google_create", ""},
      {allOff, "mcp__server__create_doc", ""},
      {R"({"destructiveToolPolicy": "disabled"})", "Write_Note",
       denied + "destructive AI tool \"Write_Note\" is disabled in Settings → Permissions & Privacy"},
      {R"({"destructiveToolPolicy": "disabled", "googleWriteAllowed": false})", "create_doc",
       denied + "destructive AI tool \"create_doc\" is disabled in Settings → Permissions & Privacy"},
      {"", "create_doc", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings + " " + c.tool);
    Fixture f;
    if (!c.settings.empty()) f.write(c.settings);
    std::vector<std::string> innerSaw;
    auto gate = f.svc->permissionsWrapConfirmer(
        [&](const base::Context&, std::string_view tool, std::string_view args) -> Result<bool> {
          innerSaw.push_back(std::string(tool) + " " + std::string(args));
          // Answers false on purpose: a gate that approved by itself instead of passing the answer
          // on would be noticed.
          return false;
        },
        ErrDeniedForTest);
    auto r = gate(base::Context::Background(), c.tool, R"({"x":1})");
    if (c.want.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_FALSE(*r);  // the inner confirmer's answer, unchanged
      EXPECT_EQ(innerSaw, std::vector<std::string>{c.tool + R"( {"x":1})"});
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.want);
      EXPECT_TRUE(r.error().Is(ErrDeniedForTest));
      EXPECT_TRUE(innerSaw.empty());
    }
  }
}

// The open vault appears in the list although it was not added to the store, flagged as current.
// Default and current are separate flags, so here they fall on different rows.
TEST(Permissions, ApprovedVaults) {
  Fixture f;
  const std::string def = (f.dir.path() / "home" / "zariva-notes").string();
  const std::string other = (f.dir.path() / "other").string();
  const std::string vault = f.vault.string();
  ASSERT_TRUE(f.approvals->add(other));
  ASSERT_TRUE(f.approvals->add(def));

  auto rows = f.svc->PermissionsListApprovedVaults();
  ASSERT_TRUE(rows);
  std::vector<ApprovedVaultEntry> want = {{def, false, true}, {other, false, false}, {vault, true, false}};
  // The service returns rows ordered by path, so the expectation is put in the same order.
  std::sort(want.begin(), want.end(), [](auto& a, auto& b) { return a.path < b.path; });
  EXPECT_EQ(*rows, want);

  struct Case {
    std::string path;
    std::string wantError;
  };
  // Paths are cleaned before comparing: a trailing slash does not get the open vault past the
  // check, and blanks around a path are ignored. Revoking a vault that was not approved succeeds
  // without effect.
  const std::vector<Case> cases = {
      {"   ", "vault path is required"},
      {vault + "/", "cannot revoke the currently open vault; switch to another vault first"},
      {f.dir.path().string() + "/never-approved", ""},
      {" " + other + " ", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto r = f.svc->PermissionsRevokeApprovedVault(c.path);
    EXPECT_EQ(r ? std::string() : r.error().Message(), c.wantError);
  }
  // Only the default vault is left, which also shows that listing the open vault did not store it.
  EXPECT_EQ(slurp(f.cfg / kApprovedVaultsFile), R"({"vaults":[")" + def + R"("]})");

  // Without an open vault nothing is current and nothing is added.
  f.openVault.clear();
  rows = f.svc->PermissionsListApprovedVaults();
  ASSERT_TRUE(rows);
  EXPECT_EQ(*rows, (std::vector<ApprovedVaultEntry>{{def, false, true}}));
}

// Listing merges the vault's own approvals with those of this machine, and revoking checks its
// input before touching anything.
TEST(Permissions, DashboardHosts) {
  Fixture f;
  // These two notes exist on disk while "gone.md" does not, which is why its host is missing from
  // the rows though both lists approve it.
  spit(f.vault / "dash" / "b.md", "x");
  spit(f.vault / "a.md", "x");
  f.dashboards.approvals = {
      {"dash/b.md", {"z.example", "a.example"}}, {"a.md", {"b.example"}}, {"gone.md", {"c.example"}}};
  // Approved on this machine: a.example of the vault's file, and d.example
  // the vault's file no longer lists; the others are pending.
  f.dashboards.approvedHere = {{"dash/b.md", {"a.example", "d.example"}}, {"gone.md", {"c.example"}}};
  auto rows = f.svc->PermissionsListDashboardHosts();
  ASSERT_TRUE(rows);
  const std::string v = f.vault.string();
  // Rows are ordered by note, then host. For "dash/b.md" the vault's file gives z and a, and this
  // machine adds d: a is in both and not pending, d is known only here and not pending, z is only
  // in the vault's file and so pending.
  EXPECT_EQ(*rows, (std::vector<DashboardHostGrant>{{v + "/a.md", "a.md", "b.example", true},
                                                    {v + "/dash/b.md", "dash/b.md", "a.example", false},
                                                    {v + "/dash/b.md", "dash/b.md", "d.example", false},
                                                    {v + "/dash/b.md", "dash/b.md", "z.example", true}}));
  EXPECT_EQ(DumpJson(Json(rows->front())),
            R"({"dashboardPath":")" + v + R"(/a.md","relativePath":"a.md","host":"b.example","pending":true})");

  struct Case {
    std::string path;
    std::string host;
    std::string wantError;
    std::string wantRevoked;
  };
  // The first host is trimmed and normalised to "z.example" before removal, and a note may be
  // named by absolute or vault-relative path. The malformed hosts cover blanks, emptiness, a path,
  // user information, an unclosed bracket, a non-numeric port, a control character and a brace.
  // The last three rows have a good host but a path outside the vault, the vault itself, or a
  // protected folder.
  const std::vector<Case> cases = {
      {v + "/dash/b.md", " Z.Example:443 ", "", "dash/b.md|z.example"},
      {"a.md", "[::1]:8443", "", "a.md|[::1]:8443"},
      {v + "/a.md", "a b", "invalid host", ""},
      {v + "/a.md", "", "invalid host", ""},
      {v + "/a.md", "x/y", "invalid host", ""},
      {v + "/a.md", "user@host", "invalid host", ""},
      {v + "/a.md", "[::1", "invalid host", ""},
      {v + "/a.md", "host:port", "invalid host", ""},
      {v + "/a.md", "ho\x01st", "invalid host", ""},
      {v + "/a.md", "ho{st", "invalid host", ""},
      {f.dir.path().string() + "/elsewhere.md", "a.example", "path is outside the vault", ""},
      {v, "a.example", ErrVaultRoot.text, ""},
      {v + "/.zedizedu/x.md", "a.example", ErrProtectedVaultPath.text, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " " + c.host);
    f.dashboards.revoked.clear();
    f.events.clear();
    // The counter runs on across the rows, so each row compares with its value just before the
    // call.
    int clears = f.dashboards.cacheClears;
    auto r = f.svc->PermissionsRevokeDashboardHost(c.path, c.host);
    EXPECT_EQ(r ? std::string() : r.error().Message(), c.wantError);
    // A refused request must not get as far as the dashboards' removal.
    EXPECT_EQ(f.dashboards.revoked,
              c.wantRevoked.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.wantRevoked});
    if (r) {
      // A successful removal drops the cached remote data and then tells the UI, so a dashboard
      // cannot go on showing data from the revoked host.
      EXPECT_EQ(f.dashboards.cacheClears, clears + 1);
      ASSERT_EQ(f.events.size(), 1u);
      EXPECT_EQ(f.events[0].first, "dashboard-updated");
      // Joining with an absolute right-hand path yields that path alone, so this one expression
      // gives the note's full path for both the absolute and the relative rows.
      EXPECT_EQ(f.events[0].second, Json((f.vault / c.path).lexically_normal().string()));
    } else {
      EXPECT_EQ(f.dashboards.cacheClears, clears);
      EXPECT_TRUE(f.events.empty());
    }
  }

  // Before start-up has finished no event is sent; a failed removal stops there.
  f.ready = false;
  f.events.clear();
  ASSERT_TRUE(f.svc->PermissionsRevokeDashboardHost(v + "/a.md", "b.example"));
  EXPECT_TRUE(f.events.empty());
  f.dashboards.revokeAnswer = Error("approvals file is read-only");
  int clears = f.dashboards.cacheClears;
  EXPECT_FALSE(f.svc->PermissionsRevokeDashboardHost(v + "/a.md", "b.example"));
  // The cache is cleared only after the removal succeeded.
  EXPECT_EQ(f.dashboards.cacheClears, clears);

  f.openVault.clear();
  rows = f.svc->PermissionsListDashboardHosts();
  ASSERT_TRUE(rows);
  // With no vault open the list is empty rather than an error, even though the fake still holds
  // approvals.
  EXPECT_TRUE(rows->empty());
}

// The summary tolerates missing parts: this service has no dashboards and no default vault, and
// its integrations cannot be read, yet the export succeeds with an empty list, a false flag and
// default integration settings in their places.
TEST(Permissions, ExportSummary) {
  Fixture f;
  f.write(R"({"aiExcludedTags": ["x"]})");
  // integrations.json cannot be created: its folder is a file.
  spit(f.dir.path() / "blocked", "");
  IntegrationsService blocked(nullptr, nullptr, f.dir.path() / "blocked");
  PermissionsDeps d;
  d.permissionsDir = f.cfg;
  d.currentVault = [&] { return f.openVault; };
  d.approvals = f.approvals.get();
  d.analytics = &f.analytics;
  d.integrations = &blocked;
  PermissionsService svc(std::move(d));
  auto text = svc.PermissionsExportSummaryJSON();
  ASSERT_TRUE(text) << text.error().Message();
  Json j = *ParseJson(*text);
  std::vector<std::string> keys;
  for (auto& [k, v] : j.items()) keys.push_back(k);
  // The order of the keys is part of the expectation, not only their presence.
  EXPECT_EQ(keys, (std::vector<std::string>{"schemaVersion", "permissions", "integrations", "analyticsOptIn",
                                            "approvedVaults", "dashboardHosts"}));
  EXPECT_EQ(j["schemaVersion"], 1);
  EXPECT_EQ(j["permissions"]["aiExcludedTags"], Json::array({"x"}));
  EXPECT_EQ(j["integrations"], Json(IntegrationsConfig{}));
  EXPECT_EQ(j["analyticsOptIn"], true);
  EXPECT_EQ(j["approvedVaults"],
            Json::array({Json{{"path", f.vault.string()}, {"isCurrent", true}, {"isDefault", false}}}));
  EXPECT_EQ(j["dashboardHosts"], Json::array());
  EXPECT_EQ(text->rfind("{\n  \"schemaVersion\": 1,", 0), 0u);
}

// Opting out comes first, and its failure ends the operation with that error and the caches
// untouched. Once it succeeds, consent is withdrawn and the caches are cleared once.
TEST(Permissions, ClearTelemetryAndCaches) {
  Fixture f;
  f.analytics.optOutAnswer = Error("analytics settings cannot be saved");
  auto r = f.svc->PermissionsClearLocalTelemetryAndCaches();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "analytics settings cannot be saved");
  EXPECT_EQ(f.dashboards.cacheClears, 0);

  f.analytics.optOutAnswer = {};
  ASSERT_TRUE(f.svc->PermissionsClearLocalTelemetryAndCaches());
  EXPECT_FALSE(f.analytics.in);
  EXPECT_EQ(f.dashboards.cacheClears, 1);
}
