// The work apps in the application, on a real temporary vault with the
// real FileService, the connectors' fake (GitHub, Linear, Slack, Notion)
// and the fake Google server, under a private Secret Service.
#include "internal/app/synchub/workapps/work_apps.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/googlehttp/test_support.h"
#include "internal/synchub/connectors/testing/connector_test.h"
#include "internal/vault/ports.h"
#include "tests/fake_google/fake_google.h"

namespace zz::app {
namespace {

constexpr const char* kGitHubToken = "ghp_work_apps_token_41c";
constexpr const char* kLinearToken = "lin_api_work_apps_9d0";
constexpr const char* kSlackToken = "xoxp-work-apps-slack-6e";
constexpr const char* kNotionToken = "secret_work_apps_notion_3a";
constexpr const char* kOff = "this integration is turned off (Settings → Integrations)";

Json issue(long long id, const std::string& title, const std::string& state = "open") {
  return {{"id", id},
          {"number", id},
          {"title", title},
          {"body", ""},
          {"state", state},
          {"html_url", ""},
          {"updated_at", "2026-12-01T00:00:00Z"}};
}

Json notionRow(const std::string& id, const std::string& title, bool done) {
  return {{"object", "page"},
          {"id", id},
          {"properties",
           {{"Name", {{"type", "title"}, {"title", {{{"plain_text", title}}}}}},
            {"Done", {{"type", "checkbox"}, {"checkbox", done}}}}}};
}

Json services(Json githubIssues) {
  return {{"github", {{"token", kGitHubToken}, {"issues", std::move(githubIssues)}}},
          {"linear", {{"token", kLinearToken}, {"viewer", {{"id", "u1"}, {"name", "Lin"}}}, {"issues", Json::array()}}},
          {"slack",
           {{"token", kSlackToken},
            {"user", "ada"},
            {"team", "Acme"},
            {"user_id", "U1"},
            {"stars",
             {{{"type", "message"}, {"channel", "C1"}, {"message", {{"ts", "1.1"}, {"text", "Reply to Bo\nsoon"}}}},
              {{"type", "message"}, {"channel", "C1"}, {"message", {{"ts", "1.2"}, {"text", ""}}}}}}}},
          {"notion",
           {{"token", kNotionToken},
            {"bot", {{"id", "bot"}, {"name", "Notes bot"}}},
            {"databases",
             {{{"id", "db-1"},
               {"title", "Roadmap"},
               {"rows", {notionRow("r1", "Plan", false), notionRow("r2", "Ship", true)}}}}}}}};
}

class WorkAppsTest : public synchub::connectors::testing::ConnectorTest {
 protected:
  void SetUp() override {
    ConnectorTest::SetUp();
    for (const char* t : {kGitHubToken, kLinearToken, kSlackToken, kNotionToken}) Secret(t);
    ASSERT_TRUE(google_.Start());
    fs::create_directories(vault_);
    files_.SetVaultPath(vault_);
    setSwitch(true);
    seed(services({issue(1, "Fix the build"), issue(2, "Write docs")}));
    ASSERT_TRUE(saas_->DisconnectAll());
  }
  void TearDown() override {
    if (auto all = connector_->SyncHubSaaSListStatuses()) Saw(DumpJson(Json(*all)));
    ConnectorTest::TearDown();
  }

  void setSwitch(bool on) {
    vault::IntegrationsConfig c;
    c.workConnectors.enabled = on;
    ASSERT_TRUE(vault::writeIntegrationsFile(*integrations_.integrationsPath(), c));
  }
  void connect(const char* provider, const char* token, bool allowPost = false) {
    auto s = connector_->SyncHubSaaSConnect(ctx_, {provider, token, allowPost});
    ASSERT_TRUE(s) << provider << ": " << s.error().Message();
  }
  static SaaSSyncRequest toNote(std::string provider, std::string note, std::string container = "") {
    return {std::move(provider), std::move(container), kTargetVaultNote, "", std::move(note)};
  }
  std::string note(const char* rel) const {
    auto t = base::readWholeFile(vault_ / rel);
    return t ? *t : "<missing>";
  }
  WorkAppsDeps deps() {
    WorkAppsDeps d;
    d.files = &files_;
    d.integrations = &integrations_;
    d.saas = saas_;
    d.googleTasks = [this] { return tasks_; };
    d.googleConnected = [] { return true; };
    return d;
  }

  Context ctx_ = Context::Background();
  base::testing::TempDir tmp_{"zz-work-apps"};
  fs::path vault_ = tmp_ / "vault";
  vault::FileService files_{{nullptr, nullptr, {}}};
  vault::IntegrationsService integrations_{nullptr, nullptr, tmp_ / "config"};
  std::shared_ptr<saas::Service> saas_ = std::make_shared<saas::Service>(
      std::make_shared<saas::KeyringCredentialStore>(secrets()), client(), saas::DefaultEndpoints());
  fake_google::FakeGoogle google_;
  std::shared_ptr<googletasks::Service> tasks_;
  std::unique_ptr<WorkAppsConnector> connector_ = std::make_unique<WorkAppsConnector>(deps());
};

TEST_F(WorkAppsTest, FirstGitHubSyncWritesTheNoteAndTheSameSyncWritesNothing) {
  connect(" GitHub ", kGitHubToken);
  auto first = connector_->SyncHubSaaSSyncToChecklist(ctx_, toNote(" GitHub ", "Work/Tasks.md"));
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(Json(*first), Json({{"fetched", 2}, {"created", 2}, {"updated", 0}}));
  EXPECT_EQ(note("Work/Tasks.md"), "# github Tasks\n\n- [ ] Fix the build\n- [ ] Write docs\n");
  struct stat before {};
  ASSERT_EQ(::stat((vault_ / "Work/Tasks.md").c_str(), &before), 0);

  auto again = connector_->SyncHubSaaSSyncToChecklist(ctx_, toNote("github", "Work/Tasks.md"));
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(Json(*again), Json({{"fetched", 2}, {"created", 0}, {"updated", 0}}));
  struct stat after {};
  ASSERT_EQ(::stat((vault_ / "Work/Tasks.md").c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino) << "not replaced";
  EXPECT_EQ(after.st_mtim.tv_nsec, before.st_mtim.tv_nsec);

  // Closed at the source: its line is ticked. Titles that differ only in
  // case and inner spaces share one line.
  seed(services({issue(1, "Fix the build", "closed"), issue(2, "Write docs"), issue(3, "write   DOCS")}));
  auto third = connector_->SyncHubSaaSSyncToChecklist(ctx_, toNote("github", "Work/Tasks.md"));
  ASSERT_TRUE(third) << third.error().Message();
  EXPECT_EQ(third->fetched, 3);
  EXPECT_EQ(third->created, 0);
  EXPECT_GE(third->updated, 1);
  const std::string after3 = note("Work/Tasks.md");
  EXPECT_EQ(after3.substr(0, 39), "# github Tasks\n\n- [x] Fix the build\n- [");
  EXPECT_EQ(std::count(after3.begin(), after3.end(), '\n'), 4) << after3;
}

// The operations' refusals and edges, one row each; none writes the note.
TEST_F(WorkAppsTest, RefusalsAndEdges) {
  std::ofstream(vault_ / "Secret.md.gpg") << "x";
  struct Case {
    const char* name;
    std::function<void()> arrange;
    SaaSSyncRequest req;
    const char* error;      // null: succeeds
    const char* noteAfter;  // the note's text afterwards
  } cases[] = {
      {"never connected", nullptr, toNote("linear", "T.md"), "SaaS provider is not connected", "<missing>"},
      {"notion without a container", [&] { connect("notion", kNotionToken); }, toNote("notion", "T.md", "  "),
       "invalid SaaS connector input: Notion containerId (database ID or page:<id>) is required", "<missing>"},
      {"unsupported provider", nullptr, toNote("jira", "T.md"), "unsupported SaaS provider: \"jira\"", "<missing>"},
      {"kind with a space",
       nullptr,
       {"github", "", "vault_note ", "", "T.md"},
       "unsupported targetKind \"vault_note \"",
       "<missing>"},
      {"google tasks without a list",
       nullptr,
       {"github", "", "google_tasks", "  ", ""},
       "google Task list title is required",
       "<missing>"},
      {"encrypted note", nullptr, toNote("github", "Secret.md.gpg"), "encrypted notes cannot be synced externally",
       "<missing>"},
      {"outside the vault", nullptr, toNote("github", "../T.md"), "path is outside the vault", "<missing>"},
      // Nothing fetched still makes the note, with its heading alone.
      {"no items", [&] { connect("linear", kLinearToken); }, toNote("linear", "T.md"), nullptr, "# linear Tasks\n"},
      // An item without a title counts as fetched and adds no line.
      {"an empty title", [&] { connect("slack", kSlackToken); }, toNote("slack", "S.md"), nullptr,
       "# slack Tasks\n\n- [ ] Reply to Bo\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.arrange) c.arrange();
    auto r = connector_->SyncHubSaaSSyncToChecklist(ctx_, c.req);
    const std::string rel = c.req.noteRelPath.empty() ? "T.md" : c.req.noteRelPath;
    if (c.error) {
      ASSERT_FALSE(r);
      EXPECT_EQ(SawError(r.error()), c.error);
    } else {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(r->fetched, std::string(c.name) == "an empty title" ? 2 : 0);
    }
    if (rel != "../T.md" && rel != "Secret.md.gpg") {
      EXPECT_EQ(note(rel.c_str()), c.noteAfter);
    }
  }
  EXPECT_FALSE(fs::exists(tmp_ / "T.md"));

  // No vault open.
  files_.SetVaultPath({});
  EXPECT_EQ(connector_->SyncHubSaaSSyncToChecklist(ctx_, toNote("github", "T.md")).error().Message(),
            "no vault is open");
}

TEST_F(WorkAppsTest, TheSwitchTheServiceAndSlackPosting) {
  connect("slack", kSlackToken, true);
  auto listed = connector_->SyncHubSaaSListStatuses();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 6u);
  EXPECT_TRUE((*listed)[4].allowPost);

  // Off: the list and disconnect still work; the rest is refused.
  setSwitch(false);
  EXPECT_EQ(connector_->SyncHubSaaSListStatuses()->size(), 6u);
  EXPECT_EQ(connector_->SyncHubSaaSConnect(ctx_, {"github", kGitHubToken, false}).error().Message(), kOff);
  EXPECT_EQ(connector_->SyncHubSaaSSetSlackAllowPost(false).error().Message(), kOff);
  EXPECT_EQ(connector_->SyncHubSaaSSyncToChecklist(ctx_, toNote("slack", "S.md")).error().Message(), kOff);
  ASSERT_TRUE(connector_->SyncHubSaaSDisconnect(" Slack "));
  EXPECT_FALSE((*connector_->SyncHubSaaSListStatuses())[4].connected);
  EXPECT_EQ(connector_->SyncHubSaaSDisconnect("jira").error().Message(), "unsupported SaaS provider: \"jira\"");
  setSwitch(true);

  // The switch needs a Slack entry; connecting again without the flag
  // turns posting off.
  EXPECT_EQ(connector_->SyncHubSaaSSetSlackAllowPost(true).error().Message(), "SaaS provider is not connected");
  connect("slack", kSlackToken, false);
  ASSERT_TRUE(connector_->SyncHubSaaSSetSlackAllowPost(true));
  EXPECT_TRUE((*connector_->SyncHubSaaSListStatuses())[4].allowPost);
  connect("slack", kSlackToken, false);
  EXPECT_FALSE((*connector_->SyncHubSaaSListStatuses())[4].allowPost);

  // A refused token stores nothing and says so in the service's words.
  auto refused = connector_->SyncHubSaaSConnect(ctx_, {"github", "ghp_wrong", false});
  ASSERT_FALSE(refused);
  EXPECT_EQ(SawError(refused.error()), "github authentication rejected (HTTP 401)");
  EXPECT_FALSE((*connector_->SyncHubSaaSListStatuses())[2].connected);

  // Without the service: an empty list, disconnect does nothing, the rest
  // says it is unavailable (after the switch).
  WorkAppsDeps d = deps();
  d.saas = nullptr;
  WorkAppsConnector bare(std::move(d));
  EXPECT_TRUE(bare.SyncHubSaaSListStatuses()->empty());
  EXPECT_TRUE(bare.SyncHubSaaSDisconnect("github"));
  EXPECT_EQ(bare.SyncHubSaaSSetSlackAllowPost(true).error().Message(), "saas connector service is unavailable");
  EXPECT_EQ(bare.SyncHubSaaSSyncToChecklist(ctx_, toNote("github", "T.md")).error().Message(),
            "saas connector service is unavailable");
  setSwitch(false);
  EXPECT_EQ(bare.SyncHubSaaSConnect(ctx_, {"github", kGitHubToken, false}).error().Message(), kOff);
}

// Syncs of two providers into one note at once keep every line of both.
TEST_F(WorkAppsTest, ConcurrentSyncsOfTwoProvidersKeepEveryLine) {
  connect("github", kGitHubToken);
  connect("notion", kNotionToken);
  for (int round = 0; round < 8; ++round) {
    const std::string rel = "Work " + std::to_string(round) + ".md";
    std::atomic<int> failures{0};
    std::thread a([&] {
      if (!connector_->SyncHubSaaSSyncToChecklist(ctx_, toNote("github", rel))) ++failures;
    });
    std::thread b([&] {
      if (!connector_->SyncHubSaaSSyncToChecklist(ctx_, toNote("notion", rel, "db-1"))) ++failures;
    });
    a.join();
    b.join();
    EXPECT_EQ(failures, 0);
    const std::string text = note(rel.c_str());
    for (const char* line : {"- [ ] Fix the build\n", "- [ ] Write docs\n", "- [ ] Plan\n", "- [x] Ship\n"}) {
      EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
    }
  }
}

// A Notion database into a Google Tasks list of the fake Google server.
TEST_F(WorkAppsTest, NotionIntoGoogleTasks) {
  tasks_ = std::make_shared<googletasks::Service>(
      std::make_shared<googlehttp::testing::BearerProvider>(google_.GrantToken()), google_.BaseURL() + "/tasks/v1");
  ASSERT_TRUE(google_.Seed({{"taskLists", Json::array({{{"id", "L1"}, {"title", "Work"}}})}}));
  connect("notion", kNotionToken);
  auto r = connector_->SyncHubSaaSSyncToChecklist(ctx_, {"notion", " db-1 ", "google_tasks", " work ", ""});
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(Json(*r), Json({{"fetched", 2}, {"created", 2}, {"updated", 0}}));
  const Json state = google_.State();
  ASSERT_EQ(state["taskLists"].size(), 1u) << "the list matched; none made";
  Json got = Json::array();
  for (const auto& t : state["taskLists"][0].value("tasks", Json::array())) {
    got.push_back({t.value("title", ""), t.value("status", "")});
  }
  EXPECT_EQ(got, Json::parse(R"([["Plan","needsAction"],["Ship","completed"]])"));
  EXPECT_FALSE(fs::exists(vault_ / "notion Tasks.md"));
}

}  // namespace
}  // namespace zz::app
