// The work-item connectors in the application, on a real temporary vault
// with the real FileService, the connectors' fake (Jira Cloud, monday.com)
// and the fake Google server, under a private Secret Service.
#include "internal/app/synchub/workitems/work_items.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/applog/applog.h"
#include "internal/googlehttp/test_support.h"
#include "internal/synchub/connectors/testing/connector_test.h"
#include "internal/vault/ports.h"
#include "tests/fake_google/fake_google.h"

namespace zz::app {
namespace {

// The fake's account is seeded with this same token in seedServices and connectJira hands it in,
// so the two uses must stay equal for a connection to succeed.
constexpr const char* kJiraToken = "ATATT3x-work-items-jira-token-77";
constexpr const char* kMondayToken = "monday-work-items-token-5d2e9";
constexpr const char* kSite = "myteam.atlassian.net";
constexpr const char* kEmail = "ann@example.com";

// Builds one issue in the shape of Jira's REST answer, with the key doubling as the id. The done
// flag sets both the status name and the status category key, so the two can't disagree.
// issue("OPS-9", "Rotate keys", true) ends up in a note as "- [x] [OPS-9] Rotate keys".
Json issue(const std::string& key, const std::string& summary, bool done = false) {
  return {{"id", key},
          {"key", key},
          {"fields",
           {{"summary", summary},
            {"updated", "2026-12-01T10:00:00.000+0000"},
            {"status", {{"name", done ? "Done" : "To Do"}, {"statusCategory", {{"key", done ? "done" : "new"}}}}}}}};
}

// Counts the snapshots the file service offers the history.
struct CountingHistory final : vault::HistoryPort {
  Result<> captureHistory(const fs::path&, std::string_view, bool, std::string_view, bool) override {
    ++captures;
    return {};
  }
  void sealHistory(const fs::path&) override {}
  void dropHistory(const fs::path&, bool) override {}
  // Atomic because the concurrent test drives syncs from several threads, whose note writes may
  // reach captureHistory at the same time.
  std::atomic<int> captures{0};
};

// A credential store whose every load fails with the given text.
struct FailingJiraStore final : jira::CredentialStore {
  explicit FailingJiraStore(std::string text) : text(std::move(text)) {}
  Result<> Delete() override { return {}; }
  // The text comes back unchanged as the error, which lets a test plant a credential in it and
  // follow where it goes.
  Result<jira::Credentials> Load() override { return Error(text); }
  Result<> Save(const jira::Credentials&) override { return {}; }
  std::string text;
};

// Holds a connector wired to the temporary vault, the fakes and the real services around them.
// Members are initialised in the order they are declared, and several initialisers read earlier
// members, so moving one can break construction.
class WorkItemsTest : public synchub::connectors::testing::ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    Secret(kJiraToken);
    Secret(kMondayToken);
    // Both stores are emptied so that each test starts unconnected; the test of fetch failures
    // relies on this for its "not connected" error.
    ASSERT_TRUE(jiraStore_->Delete());
    ASSERT_TRUE(mondayStore_->Delete());
    ASSERT_TRUE(google_.Start());
    fs::create_directories(vault_);
    files_.SetVaultPath(vault_);
    setSwitch(true);
    // One open issue, one done, and one with blanks around its summary. The tests expect "Fix
    // footer" in the note, so the trimming is covered by each sync of this seed.
    seedServices(Json::array({issue("OPS-12", "Renew certificate"), issue("OPS-9", "Rotate keys", true),
                              issue("WEB-4", "  Fix footer ")}));
  }
  void TearDown() override {
    // The status is dumped to Saw ahead of the base teardown, while the connector and its services
    // still exist.
    Saw(DumpJson(Json(connector_->SyncHubGetStatus())));
    ConnectorTest::TearDown();
  }

  void setSwitch(bool on) {
    // The lock is held from the load to the write, so the file is changed as one step. Only the
    // one switch is altered in the loaded settings; the others go back as they were read.
    std::lock_guard lock(integrations_.lock());
    auto c = integrations_.loadIntegrationsLocked();
    ASSERT_TRUE(c) << c.error().Message();
    c->workConnectors.enabled = on;
    ASSERT_TRUE(vault::writeIntegrationsFile(*integrations_.integrationsPath(), *c));
  }
  // Replaces what both services hold, so a second call in a test acts as an edit made at the
  // source. Passing issues alone leaves monday.com without boards.
  static void seedServices(Json issues, Json boards = Json::array()) {
    seed({{"jira", {{"accounts", Json::array({{{"email", kEmail}, {"apiToken", kJiraToken}, {"displayName", "Ann"}}})},
                    {"projects", Json::array({{{"id", "1"}, {"key", "OPS"}, {"name", "Operations"}}})},
                    {"issues", std::move(issues)}}},
          {"monday", {{"token", kMondayToken}, {"me", {{"name", "Mo"}}}, {"boards", std::move(boards)}}}});
  }
  // An ASSERT in a helper returns from the helper only. A failed connection marks the test as
  // failed, but the caller still goes on to its next line.
  void connectJira() {
    auto s = connector_->SyncHubJiraConnect(ctx_, {kSite, kEmail, kJiraToken});
    ASSERT_TRUE(s) << s.error().Message();
  }
  void connectMonday() {
    auto s = connector_->SyncHubMondayConnect(ctx_, kMondayToken);
    ASSERT_TRUE(s) << s.error().Message();
  }
  // Makes an enabled rule that writes to a note. The empty default source suits Jira, where a rule
  // without a project is accepted; a monday.com rule needs a board id here.
  ConnectorSyncRule noteRule(std::string note, std::string source = "") {
    ConnectorSyncRule r;
    r.Enabled = true;
    r.SourceID = std::move(source);
    r.TargetKind = kTargetVaultNote;
    r.NoteRelPath = std::move(note);
    return r;
  }
  ConnectorSyncRule tasksRule(std::string list, std::string board) {
    ConnectorSyncRule r;
    r.Enabled = true;
    r.SourceID = std::move(board);
    r.TargetKind = kTargetGoogleTasks;
    r.GoogleListTitle = std::move(list);
    return r;
  }
  // A missing note gives a marker text instead of a failure, so a comparison with the expected
  // content shows plainly that the file was not there.
  std::string note(const char* rel) const {
    auto t = base::readWholeFile(vault_ / rel);
    return t ? *t : "<missing>";
  }
  // Expects a failure and returns its text for the caller to compare. An unexpected success
  // returns an empty text, so the caller's comparison fails as well.
  std::string expectError(const Result<ConnectorSyncResult>& r) {
    EXPECT_FALSE(r);
    return r ? "" : SawError(r.error());
  }
  // Builds the connector again, with these deps changed.
  void rebuild(const std::function<void(WorkItemsDeps&)>& change) {
    // Starts again from the plain deps, so a change made by an earlier rebuild is not carried
    // over. The vault, the settings and the credential stores are the fixture's own, so saved
    // rules and connections outlast the rebuild.
    WorkItemsDeps d = deps();
    change(d);
    connector_ = std::make_unique<WorkItemsConnector>(std::move(d));
  }
  WorkItemsDeps deps() {
    WorkItemsDeps d;
    d.files = &files_;
    d.integrations = &integrations_;
    d.jira = std::make_shared<jira::Service>(jiraStore_, client());
    d.monday = std::make_shared<monday::Service>(mondayStore_, client(), "https://api.monday.com/v2");
    // Read through this at each call instead of being copied, so a fixture can replace tasks_
    // after the connector has been built. The flag in the next line is read the same way, which
    // lets a test switch Google off midway.
    d.googleTasks = [this] { return tasks_; };
    d.googleConnected = [this] { return googleOn_.load(); };
    d.icloudConnected = [] { return false; };
    return d;
  }

  Context ctx_ = Context::Background();
  base::testing::TempDir tmp_{"zz-work-items"};
  fs::path vault_ = tmp_ / "vault";
  CountingHistory history_;
  // Points at history_, which is declared above it and so is built earlier and destroyed later
  // than the file service.
  vault::FileService files_{{nullptr, &history_, {}}};
  vault::IntegrationsService integrations_{nullptr, nullptr, tmp_ / "config"};
  std::shared_ptr<jira::KeyringCredentialStore> jiraStore_ = std::make_shared<jira::KeyringCredentialStore>(secrets());
  std::shared_ptr<monday::KeyringCredentialStore> mondayStore_ =
      std::make_shared<monday::KeyringCredentialStore>(secrets());
  fake_google::FakeGoogle google_;
  // WorkItemsGoogleTasks replaces this service with one aimed at google_.BaseURL(), since the fake
  // server starts only in SetUp, after the members are built.
  std::shared_ptr<googletasks::Service> tasks_ = std::make_shared<googletasks::Service>(
      std::make_shared<googlehttp::testing::BearerProvider>(google_.GrantToken()), "");
  std::atomic<bool> googleOn_{true};
  // Declared last because deps() reads the members above, and so that the connector is destroyed
  // before the services it points to.
  std::unique_ptr<WorkItemsConnector> connector_ = std::make_unique<WorkItemsConnector>(deps());
};

// Three syncs against one note: the first fills it, the second finds nothing to change and must
// leave the file alone, and the third meets edits made at the source.
TEST_F(WorkItemsTest, FirstJiraSyncWritesTheNoteAndTheSameSyncWritesNothing) {
  connectJira();
  ASSERT_TRUE(connector_->SyncHubJiraSaveRule(noteRule("Work/Jira.md")));
  auto first = connector_->SyncHubJiraSyncNow(ctx_);
  ASSERT_TRUE(first) << first.error().Message();
  // Each line added to the note counts as created, also the one for OPS-9, which arrives already
  // done. Nothing counts as updated, since no line was there before.
  EXPECT_EQ(Json(*first), Json({{"fetched", 3}, {"created", 3}, {"updated", 0}}));
  EXPECT_EQ(note("Work/Jira.md"),
            "# Jira Issues\n\n- [ ] [OPS-12] Renew certificate\n- [x] [OPS-9] Rotate keys\n- [ ] [WEB-4] Fix footer\n");
  // Taken after the first sync, so the later comparison counts only what the second sync does.
  const int captures = history_.captures;
  struct stat before {};
  ASSERT_EQ(::stat((vault_ / "Work/Jira.md").c_str(), &before), 0);

  auto again = connector_->SyncHubJiraSyncNow(ctx_);
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(Json(*again), Json({{"fetched", 3}, {"created", 0}, {"updated", 0}}));
  EXPECT_EQ(history_.captures, captures) << "no new history version";
  struct stat after {};
  ASSERT_EQ(::stat((vault_ / "Work/Jira.md").c_str(), &after), 0);
  // The two checks cover different ways of writing: an in-place write moves the modification time,
  // while a temporary file renamed over the note brings a new inode.
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);
  EXPECT_EQ(after.st_ino, before.st_ino) << "not replaced";

  // Ticked at the source, then a summary edited there: one line updated,
  // then one appended beside the old.
  seedServices(Json::array({issue("OPS-12", "Renew certificate", true), issue("OPS-9", "Rotate keys", true),
                            issue("WEB-4", "Fix the footer")}));
  auto third = connector_->SyncHubJiraSyncNow(ctx_);
  ASSERT_TRUE(third) << third.error().Message();
  // OPS-12 has its box ticked, which is the one update. WEB-4 has a new summary, so it matches no
  // line and is appended as the one created. OPS-9 is unchanged and counts only as fetched.
  EXPECT_EQ(Json(*third), Json({{"fetched", 3}, {"created", 1}, {"updated", 1}}));
  EXPECT_EQ(note("Work/Jira.md"),
            "# Jira Issues\n\n- [x] [OPS-12] Renew certificate\n- [x] [OPS-9] Rotate keys\n- [ ] [WEB-4] Fix footer\n"
            "- [ ] [WEB-4] Fix the footer\n");

  const auto st = connector_->SyncHubGetStatus();
  EXPECT_EQ(st.jira.lastError, "");
  ASSERT_FALSE(st.jira.lastSyncAt.empty());
  EXPECT_EQ(st.jira.lastSyncAt.back(), 'Z');
  // Twenty characters is a UTC time in whole seconds: ten for the date, one for the T, eight for
  // the time and one for the Z. Fractions or a numeric offset would make it longer.
  EXPECT_EQ(st.jira.lastSyncAt.size(), 20u) << st.jira.lastSyncAt;
}

TEST_F(WorkItemsTest, RulesStatusAndRefusals) {
  fs::create_directories(vault_ / ".zedizedu");
  // The name looks like a plain note and only the content is armored, so the refusal in the table
  // below has to come from reading the file. The temporary stream closes at the end of the
  // statement, so the file is complete by then.
  std::ofstream(vault_ / "Armored.md") << "-----BEGIN PGP MESSAGE-----\n\nabc\n-----END PGP MESSAGE-----\n";

  // Defaults before any file; the device and the platform.
  auto st = connector_->SyncHubGetStatus();
  EXPECT_EQ(Json(st.jira.rule), Json({{"enabled", false}, {"sourceId", ""}, {"sourceLabel", ""},
                                      {"targetKind", "vault_note"}, {"googleListTitle", ""},
                                      {"noteRelPath", "Jira Tasks.md"}}));
  EXPECT_EQ(st.monday.rule.NoteRelPath, "Monday Tasks.md");
  EXPECT_EQ(st.platform, "linux");
  EXPECT_TRUE(st.vaultOpen);
  EXPECT_TRUE(st.workConnectorsEnabled);
  EXPECT_EQ(st.deviceId.size(), 16u);
  EXPECT_EQ(st.jira.lastSyncAt, "");

  // A row either names the error it expects or the value that is stored. The stored text is read
  // only for rows that are saved.
  struct Case {
    const char* name;
    bool monday;
    ConnectorSyncRule rule;
    const char* error;    // null: saved
    const char* stored;   // the note path or list title saved
  };
  // The fields are given by position, so this has to follow the order of ConnectorSyncRule. The
  // blanks around the label make each saved row check its trimming too.
  auto r = [](bool enabled, std::string source, std::string kind, std::string list, std::string noteRel) {
    return ConnectorSyncRule{enabled, std::move(source), " Label ", std::move(kind), std::move(list),
                             std::move(noteRel)};
  };
  // The rows run in order on the same vault, and each saved one stays in the rules file for the
  // next. A disabled rule is still checked: without a note path it is refused, while a blank list
  // title is accepted and stored empty. The .GPG ending is caught in capitals, but the target kind
  // must match exactly.
  const Case cases[] = {
      {"monday without a board", true, r(true, " ", "vault_note", "", "M.md"), "select a board to sync", nullptr},
      {"jira without a project", false, r(true, "", "vault_note", "", " J.md "), nullptr, "J.md"},
      {"disabled, no note", false, r(false, "", "vault_note", "", ""), "note path is required", nullptr},
      {"list of blanks", true, r(true, "1", "google_tasks", "   ", ""), "google Task list title is required", nullptr},
      {"disabled, list of blanks", true, r(false, "1", "google_tasks", "   ", "x.md"), nullptr, ""},
      {"kind in capitals", false, r(true, "", "Vault_note", "", "J.md"), "unsupported targetKind \"Vault_note\"",
       nullptr},
      {"backslashes", false, r(true, "", "vault_note", "", "Projects\\Plan.md"), nullptr, "Projects/Plan.md"},
      {"x.GPG", false, r(true, "", "vault_note", "", "x.GPG"), "encrypted notes cannot be synced externally", nullptr},
      {"armored", false, r(true, "", "vault_note", "", "Armored.md"), "encrypted notes cannot be synced externally",
       nullptr},
      {"outside", false, r(true, "", "vault_note", "", "../x.md"), "path is outside the vault", nullptr},
      {"protected", false, r(true, "", "vault_note", "", ".zedizedu/x.md"),
       "path is inside a protected vault directory (.keys or .zedizedu)", nullptr},
  };
  for (const auto& c : cases) {
    auto saved = c.monday ? connector_->SyncHubMondaySaveRule(c.rule) : connector_->SyncHubJiraSaveRule(c.rule);
    if (c.error) {
      ASSERT_FALSE(saved) << c.name;
      EXPECT_EQ(SawError(saved.error()), c.error) << c.name;
      continue;
    }
    ASSERT_TRUE(saved) << c.name << ": " << saved.error().Message();
    EXPECT_EQ(saved->SourceLabel, "Label") << c.name;
    // Picks the field that belongs to the target kind. For the disabled list rule that is the
    // trimmed title, hence the empty text in its row.
    EXPECT_EQ(saved->TargetKind == kTargetVaultNote ? saved->NoteRelPath : saved->GoogleListTitle, c.stored)
        << c.name;
    // Loaded again from the vault, so this proves that the rule returned by the save is also the
    // one on disk.
    const auto stored = loadConnectorRules(vault_);
    ASSERT_TRUE(stored);
    EXPECT_EQ(c.monday ? stored->monday : stored->jira, *saved) << c.name;
  }
  // The file is written whole with two-space indentation.
  const std::string file = *base::readWholeFile(vault_ / ".zedizedu" / kConnectorRulesFile);
  // The cut reaches into the first key: 2 characters for the opening brace and newline, 12 for the
  // jira line with its newline, and 8 for the four blanks, the quote and "ena". It fixes the
  // indentation and the order of the keys in one comparison.
  EXPECT_EQ(file.substr(0, 22), "{\n  \"jira\": {\n    \"ena");
  EXPECT_NE(file.back(), '\n');

  // Only a jira object with enabled: the rest stays at the defaults.
  std::ofstream(vault_ / ".zedizedu" / kConnectorRulesFile, std::ios::trunc) << R"({"jira":{"enabled":true}})";
  auto partial = loadConnectorRules(vault_);
  ASSERT_TRUE(partial) << partial.error().Message();
  EXPECT_TRUE(partial->jira.Enabled);
  EXPECT_EQ(partial->jira.NoteRelPath, "Jira Tasks.md");
  // The monday object is absent altogether here, and that must give the same rule as having no
  // file.
  EXPECT_EQ(Json(partial->monday), Json(defaultConnectorRules().monday));

  // A corrupt file: save and sync refuse, status shows the defaults.
  std::ofstream(vault_ / ".zedizedu" / kConnectorRulesFile, std::ios::trunc) << R"({"jira":{"enabled":"yes"}})";
  auto save = connector_->SyncHubJiraSaveRule(noteRule("J.md"));
  ASSERT_FALSE(save);
  // Searching backwards from position 0 can match only at the very start, so this tests a prefix.
  // What follows it is the parser's own wording, which the test leaves open.
  EXPECT_EQ(save.error().Message().rfind("invalid synchub connector rules: ", 0), 0u) << save.error().Message();
  EXPECT_EQ(expectError(connector_->SyncHubJiraSyncNow(ctx_)).rfind("invalid synchub connector rules: ", 0), 0u);
  EXPECT_FALSE(connector_->SyncHubGetStatus().jira.rule.Enabled);
  EXPECT_EQ(connector_->SyncHubGetStatus().jira.lastSyncAt, "") << "nothing recorded";

  // No vault open.
  files_.SetVaultPath({});
  auto none = connector_->SyncHubGetStatus();
  EXPECT_FALSE(none.vaultOpen);
  EXPECT_EQ(Json(none.monday.rule), Json(defaultConnectorRules().monday));
  auto noVault = connector_->SyncHubMondaySaveRule(noteRule("M.md", "1"));
  ASSERT_FALSE(noVault);
  EXPECT_EQ(noVault.error().Message(), "no vault is open");
}

// Walks through the checks of a sync in their order: the switch, then the rule, then the
// connection. Each step removes one obstacle, so the next error shows which check follows.
TEST_F(WorkItemsTest, TheSwitchTheRuleAndFailuresOfTheFetch) {
  setSwitch(false);
  EXPECT_EQ(expectError(connector_->SyncHubJiraSyncNow(ctx_)), "this integration is turned off (Settings → Integrations)");
  EXPECT_EQ(connector_->SyncHubMondayListBoards(ctx_).error().Message(),
            "this integration is turned off (Settings → Integrations)");
  EXPECT_TRUE(connector_->SyncHubJiraDisconnect()) << "disconnect needs no switch";
  setSwitch(true);
  EXPECT_EQ(expectError(connector_->SyncHubJiraSyncNow(ctx_)), "enable and save a Jira sync destination first");
  EXPECT_EQ(expectError(connector_->SyncHubMondaySyncNow(ctx_)), "enable and save a monday.com board sync rule first");
  ASSERT_TRUE(connector_->SyncHubJiraSaveRule(noteRule("J.md")));
  // Saving the rule worked without a connection; the missing credentials come to light only when
  // the sync fetches.
  EXPECT_EQ(expectError(connector_->SyncHubJiraSyncNow(ctx_)), "jira cloud is not connected");
  EXPECT_EQ(connector_->SyncHubGetStatus().jira.lastError, "jira cloud is not connected");

  // A fetch whose error carries a credential: the recorded text has it
  // redacted.
  rebuild([&](WorkItemsDeps& d) {
    // The rule saved above is still in the vault, so the sync passes the rule check and gets as
    // far as loading the credentials, where this store fails.
    d.jira = std::make_shared<jira::Service>(
        std::make_shared<FailingJiraStore>("keyring answered Authorization: Bearer abcdefgh1234"), client());
  });
  Secret("abcdefgh1234");
  // Called directly and not through expectError, which would hand the raw text with its credential
  // to SawError. The raw message is compared at the end of the test.
  auto failed = connector_->SyncHubJiraSyncNow(ctx_);
  ASSERT_FALSE(failed);
  const auto st = connector_->SyncHubGetStatus();
  EXPECT_NE(st.jira.lastError.find("[redacted]"), std::string::npos) << st.jira.lastError;
  EXPECT_EQ(st.jira.lastError.find("abcdefgh1234"), std::string::npos);
  EXPECT_EQ(st.jira.lastSyncAt.back(), 'Z');
  // Disconnect clears the error, not the time.
  ASSERT_TRUE(connector_->SyncHubJiraDisconnect());
  EXPECT_EQ(connector_->SyncHubGetStatus().jira.lastError, "");
  EXPECT_EQ(connector_->SyncHubGetStatus().jira.lastSyncAt, st.jira.lastSyncAt);
  // The call itself answers with the error as it is.
  EXPECT_EQ(failed.error().Message(), "keyring answered Authorization: Bearer abcdefgh1234");
}

// Covers the gap between reading a note and writing it back. A user's save in that gap must make
// the delivery merge again with the new text, and must end in a clear error when it happens at
// every attempt.
TEST_F(WorkItemsTest, ADeliveryKeepsAUserSaveMadeBetweenItsReadAndItsWrite) {
  connectJira();
  ASSERT_TRUE(connector_->SyncHubJiraSaveRule(noteRule("Jira.md")));
  ASSERT_TRUE(files_.WriteFile(vault_ / "Jira.md", "# Mine\n\n- [ ] groceries\n"));
  std::atomic<int> pauses{0};
  rebuild([&](WorkItemsDeps& d) {
    // The hook refers to locals of this test and stays in connector_ until the next rebuild, so no
    // sync may run after the body ends. The teardown asks only for the status, which doesn't reach
    // it.
    d.beforeNoteWrite = [&](const fs::path& p) {
      // The editor saves while the delivery is between its read and its
      // write, once.
      if (pauses++ == 0) {
        ASSERT_TRUE(files_.WriteFile(p, "# Mine\n\n- [ ] groceries\n- [ ] call the bank\n"));
      }
    };
  });
  auto r = connector_->SyncHubJiraSyncNow(ctx_);
  ASSERT_TRUE(r) << r.error().Message();
  // The hook runs once for each attempt. The first write is refused because of the editor's save,
  // and the second attempt merges into the new text and succeeds, which makes two.
  EXPECT_EQ(pauses, 2) << "merged again after the refused write";
  EXPECT_EQ(note("Jira.md"),
            "# Mine\n\n- [ ] groceries\n- [ ] call the bank\n- [ ] [OPS-12] Renew certificate\n"
            "- [x] [OPS-9] Rotate keys\n- [ ] [WEB-4] Fix footer\n");

  // A note that changes under every attempt gives up after the last.
  ASSERT_TRUE(files_.WriteFile(vault_ / "Jira.md", ""));
  int round = 0;
  rebuild([&](WorkItemsDeps& d) {
    d.beforeNoteWrite = [&](const fs::path& p) {
      // The text must differ in each round. If the same line were written again, the second
      // attempt would read it, find it unchanged at its write, and succeed.
      ASSERT_TRUE(files_.WriteFile(p, "- [ ] edit " + std::to_string(++round) + "\n"));
    };
  });
  EXPECT_EQ(expectError(connector_->SyncHubJiraSyncNow(ctx_)), "note \"Jira.md\" changed during the sync; try again");
  EXPECT_EQ(round, kNoteMergeAttempts);
}

// Each sync brings a single issue of its own. If two of them read the same note and the later
// write won, one issue's line would be gone from the result.
TEST_F(WorkItemsTest, ConcurrentSyncsKeepEveryIssue) {
  connectJira();
  ASSERT_TRUE(connector_->SyncHubJiraSaveRule(noteRule("Jira.md")));
  constexpr int kSyncs = 8;
  for (int i = 0; i < kSyncs; ++i) {
    Json body = {{"issues", Json::array({issue("OPS-" + std::to_string(100 + i), "Task " + std::to_string(i))})}};
    // Queues one answer for each sync. Which thread receives which answer is open, and the checks
    // below don't depend on it.
    script({{"path", "/rest/api/3/search/jql"}, {"status", 200}, {"body", DumpJson(body)}});
  }
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < kSyncs; ++i) {
    threads.emplace_back([&] {
      // Failures are only counted in the threads and checked after the join. Zero also means that
      // no sync used up its merge attempts against the others.
      if (!connector_->SyncHubJiraSyncNow(ctx_)) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures, 0);
  const std::string text = note("Jira.md");
  for (int i = 0; i < kSyncs; ++i) {
    const std::string line = "- [ ] [OPS-" + std::to_string(100 + i) + "] Task " + std::to_string(i) + "\n";
    // Looks for each whole line anywhere in the note, since the order of the lines depends on how
    // the threads ran.
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  }
}

// Adds a Google Tasks service that reaches the fake server and a connected monday.com account, for
// rules that deliver into a task list instead of a note.
class WorkItemsGoogleTasks : public WorkItemsTest {
 protected:
  void SetUp() override {
    WorkItemsTest::SetUp();
    // Needs the base SetUp first, because the server's address is known only once it has started.
    // The connector built earlier sees the new service, since its deps read tasks_ at each call.
    tasks_ = std::make_shared<googletasks::Service>(
        std::make_shared<googlehttp::testing::BearerProvider>(google_.GrantToken()), google_.BaseURL() + "/tasks/v1");
    connectMonday();
  }
  // The column values stay empty, so whether an item counts as done rests on its state alone.
  static Json item(const char* id, const char* name, bool done = false) {
    return {{"id", id}, {"name", name}, {"state", done ? "done" : "active"}, {"column_values", Json::array()}};
  }
  // The titles and statuses of the fake's tasks in a list.
  Json tasksOf(const std::string& list) {
    // Looks the list up by id, not by title, and keeps the fake's order. An unknown id gives an
    // empty array, the same as a list without tasks.
    Json out = Json::array();
    const Json state = google_.State();
    for (const auto& l : state["taskLists"]) {
      if (l["id"] != list) continue;
      for (const auto& t : l.value("tasks", Json::array())) out.push_back({t["title"], t.value("status", "")});
    }
    return out;
  }
};

TEST_F(WorkItemsGoogleTasks, ItemsBecomeTasksOfTheMatchingList) {
  seedServices(Json::array(), Json::array({{{"id", "123"},
                                            {"name", "Errands"},
                                            {"items", Json::array({item("1", "Milk"), item("2", "Milk"),
                                                                   item("3", "Bread"), item("4", "Eggs", true)})}}}));
  ASSERT_TRUE(google_.Seed({{"taskLists", Json::array({{{"id", "L1"}, {"title", "Work"}},
                                                        {{"id", "L2"},
                                                         {"title", "Shopping"},
                                                         {"tasks", Json::array({{{"id", "t1"},
                                                                                 {"title", "bread"},
                                                                                 {"status", "completed"}}})}}})}}));
  ASSERT_TRUE(connector_->SyncHubMondaySaveRule(tasksRule(" shopping ", "123")));
  auto r = connector_->SyncHubMondaySyncNow(ctx_);
  ASSERT_TRUE(r) << r.error().Message();
  // " shopping " finds the list "Shopping" despite its blanks and case. "Bread" matches the
  // completed "bread", which is reopened as the one update and keeps its title. The two items
  // named Milk each get their own task and Eggs arrives completed, which makes three created.
  EXPECT_EQ(Json(*r), Json({{"fetched", 4}, {"created", 3}, {"updated", 1}}));
  EXPECT_EQ(google_.State()["taskLists"].size(), 2u) << "no second list";
  EXPECT_EQ(tasksOf("L2"), Json::parse(R"([["bread","needsAction"],["Milk","needsAction"],["Milk","needsAction"],
                                           ["Eggs","completed"]])"));
}

TEST_F(WorkItemsGoogleTasks, AFailingCreateKeepsWhatWasDoneAndGoogleMustBeConnected) {
  seedServices(Json::array(),
               Json::array({{{"id", "123"},
                             {"name", "Errands"},
                             {"items", Json::array({item("1", "A"), item("2", "B"), item("3", "C"), item("4", "D")})}}}));
  ASSERT_TRUE(google_.Seed({{"taskLists", Json::array({{{"id", "L"}, {"title", "Shopping"}}})}}));
  // Lets the first creates through and then fails one: A and B reach the list, C meets the 500,
  // and the run stops there, so D is missing as well.
  google_.Script({"POST", "/tasks/v1/lists/L/tasks", 1, 500, R"({"error":{"code":500,"message":"backend"}})", {}, 0,
                  "", 2});
  ASSERT_TRUE(connector_->SyncHubMondaySaveRule(tasksRule("Shopping", "123")));
  auto r = connector_->SyncHubMondaySyncNow(ctx_);
  ASSERT_FALSE(r);
  EXPECT_EQ(tasksOf("L"), Json::parse(R"([["A","needsAction"],["B","needsAction"]])"));
  // The status keeps the sanitized form of the same error the caller received.
  EXPECT_EQ(connector_->SyncHubGetStatus().monday.lastError, applog::sanitizeForLog(SawError(r.error())));

  googleOn_ = false;
  // Counted just before the refused sync. The rule and the switch are unchanged since the last
  // run, so only the Google flag can cause the refusal, and an equal count shows it came before
  // any call to Google.
  const auto before = google_.Requests().size();
  EXPECT_EQ(expectError(connector_->SyncHubMondaySyncNow(ctx_)),
            "connect your Google account first to sync into Google Tasks");
  EXPECT_EQ(google_.Requests().size(), before) << "no request";
}

}  // namespace
}  // namespace zz::app
