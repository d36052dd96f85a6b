#include "internal/synchub/connectors/saas/saas.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <thread>

#include "base/testing/temp_dir.h"
#include "base/text.h"
#include "base/userdirs.h"
#include "internal/synchub/netguard/guard.h"
#include "internal/tasksync/todoist/todoistfake/todoistfake.h"
#include "tests/fake_synchub/fake_synchub.h"

namespace zz::synchub::connectors::saas {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

constexpr char kTodoistToken[] = "tok-todoist-5d1e";
constexpr char kMSToDoToken[] = "tok-mstodo-77a0";
constexpr char kGitHubToken[] = "tok-github-91c4";
constexpr char kLinearToken[] = "lin_api_0c3f9a";
constexpr char kSlackToken[] = "xoxp-tok-slack-4e21";
constexpr char kNotionToken[] = "secret_tok_notion_8b";

// Public addresses the resolver seam gives: Todoist's host leads to the
// Todoist fake, every other host to the sync-hub fake.
constexpr char kTodoistIP[] = "151.101.1.70";
constexpr char kHubIP[] = "151.101.1.69";

const std::map<std::string, std::string>& tokens() {
  static const std::map<std::string, std::string> t = {{"todoist", kTodoistToken}, {"mstodo", kMSToDoToken},
                                                       {"github", kGitHubToken},   {"linear", kLinearToken},
                                                       {"slack", kSlackToken},     {"notion", kNotionToken}};
  return t;
}

Json issue(long long id, const std::string& title, const std::string& state, const std::string& updated) {
  return {{"id", id},
          {"number", id % 1000},
          {"title", title},
          {"body", "body of " + title},
          {"state", state},
          {"html_url", "https://github.com/o/r/issues/" + std::to_string(id % 1000)},
          {"updated_at", updated},
          {"user", {{"login", "someone"}}}};
}

Json linearIssue(const std::string& id, const std::string& ident, const std::string& title, const std::string& type) {
  return {{"id", id},
          {"identifier", ident},
          {"title", title},
          {"description", " about " + title + " "},
          {"url", "https://linear.app/t/issue/" + ident},
          {"updatedAt", "2026-12-01T10:00:00.000Z"},
          {"state", {{"name", " In Progress "}, {"type", type}}}};
}

Json slackMessage(const std::string& channel, const std::string& ts, const std::string& text) {
  return {{"type", "message"},
          {"channel", channel},
          {"message", {{"ts", ts}, {"text", text}, {"permalink", "https://s/" + channel + "/" + ts}}}};
}

Json notionTitle(const std::vector<std::string>& runs) {
  Json title = Json::array();
  for (const auto& r : runs) title.push_back({{"type", "text"}, {"plain_text", r}});
  return {{"id", "title"}, {"type", "title"}, {"title", title}};
}

Json notionStatus(const std::string& name) {
  return {{"type", "status"}, {"status", {{"id", "s"}, {"name", name}, {"color", "green"}}}};
}

Json notionRow(const std::string& id, Json properties) {
  return {{"object", "page"},
          {"id", id},
          {"url", "https://www.notion.so/" + id},
          {"last_edited_time", "2026-12-10T09:00:00.000Z"},
          {"properties", std::move(properties)}};
}

Json notionToDo(const std::string& id, const std::string& text, bool checked) {
  return {{"object", "block"},
          {"id", id},
          {"type", "to_do"},
          {"last_edited_time", "2026-12-11T09:00:00.000Z"},
          {"to_do", {{"rich_text", {{{"type", "text"}, {"plain_text", text}}}}, {"checked", checked}}}};
}

Json seedState() {
  return {
      {"mstodo",
       {{"token", kMSToDoToken},
        {"lists",
         {{{"id", "AQMkAD:list=1"},
           {"displayName", " Tasks "},
           {"tasks",
            {{{"id", "t1"},
              {"title", " Buy milk "},
              {"status", "Completed"},
              {"lastModifiedDateTime", "2026-12-02T08:00:00Z"},
              {"importance", "normal"},
              {"body", {{"content", " two litres "}, {"contentType", "text"}}}},
             {{"id", "t2"}, {"title", "Call Bo"}, {"status", "notStarted"}, {"body", {{"content", ""}}}}}}},
          {{"id", "second"}, {"displayName", "Errands"}, {"tasks", Json::array()}}}}}},
      {"github",
       {{"token", kGitHubToken},
        {"issues",
         {issue(101, " Fix the build ", "open", "2026-12-03T00:00:00Z"),
          issue(102, "Review me", "open", "2026-12-04T00:00:00Z"),
          issue(103, "Old one", "closed", "2026-11-01T00:00:00Z")}},
        {"reviewRequests",
         {issue(102, "Review me", "open", "2026-12-04T00:00:00Z"),
          issue(201, "Please look", "open", "2026-12-05T00:00:00Z")}}}},
      {"linear",
       {{"token", kLinearToken},
        {"viewer", {{"id", "u-1"}, {"name", " "}, {"email", " ada@example.com "}}},
        {"issues",
         {linearIssue("i1", "ENG-12", " Fix login ", "started"), linearIssue("i2", "", "No ident", "canceled"),
          linearIssue("i3", "ENG-14", "Shipped", "completed")}}}},
      {"slack",
       {{"token", kSlackToken},
        {"user", " ada "},
        {"team", " Acme "},
        {"user_id", "U123"},
        {"channels", {"C0123456"}},
        {"stars",
         {slackMessage("C1", "1.1", "  Ship it\nwith the notes  "),
          {{"type", "file"}, {"file", {{"id", "F1"}, {"title", " Plan.pdf "}, {"permalink", "https://s/F1"}}}},
          // A file entry without a file id is read as its message.
          {{"type", "file"}, {"channel", "C2"}, {"message", {{"ts", "2.2"}, {"text", "about the file"}}}},
          slackMessage("C3", "3.3", ""),             // an empty title, kept
          {{"type", "channel"}, {"channel", "C4"}},  // nothing to show
          slackMessage("C5", "5.5", std::string(200, 'a')),
          slackMessage("C6", "6.6", std::string(119, 'b') + "\xc3\xa9 tail")}}}},
      {"notion",
       {{"token", kNotionToken},
        {"bot", {{"id", "bot-1"}, {"name", ""}}},
        {"databases",
         {{{"id", "db-1"},
           {"title", "Roadmap"},
           {"rows",
            {notionRow("r1", {{"Name", notionTitle({"Write ", "spec"})}, {"State", notionStatus("DONE")}}),
             notionRow("r2", {{"Name", notionTitle({"Tick"})}, {"Ok", {{"type", "checkbox"}, {"checkbox", true}}}}),
             notionRow("r3", {{"Name", notionTitle({" Plain "})},
                              {"Empty", {{"type", "status"}, {"status", nullptr}}},
                              {"Notes", {{"type", "rich_text"}, {"rich_text", Json::array()}}}}),
             notionRow("r4", {{"Name", notionTitle({"Later"})}, {"State", notionStatus(" In progress ")}})}}},
          {{"id", "db-2"}, {"title", "Empty"}, {"rows", Json::array()}}}},
        {"pages",
         {{{"id", "pg-1"},
           {"blocks",
            {notionToDo("b1", "Buy stamps", false),
             notionToDo("b2", "Post letter", true),
             {{"object", "block"}, {"id", "b3"}, {"type", "paragraph"}, {"paragraph", {{"rich_text", Json::array()}}}},
             {{"object", "block"}, {"id", "b4"}, {"type", "to_do"}}}}},
          // Its to-dos sit inside a toggle block: not a direct child.
          {{"id", "pg-2"},
           {"blocks",
            {{{"object", "block"},
              {"id", "t1"},
              {"type", "toggle"},
              {"has_children", true},
              {"toggle", {{"rich_text", Json::array()}}}}}}}}}}},
  };
}

FetchOptions opts(std::string container, std::string cursor = "", std::string since = "", std::string etag = "",
                  bool reviews = false) {
  FetchOptions o;
  o.containerId = std::move(container);
  o.cursor = std::move(cursor);
  o.updatedSince = std::move(since);
  o.etag = std::move(etag);
  o.includeReviewRequests = reviews;
  return o;
}

tasksync::todoist::fake::TodoistFake::Fault fault(std::string route, int status,
                                                  std::vector<std::pair<std::string, std::string>> headers = {}) {
  tasksync::todoist::fake::TodoistFake::Fault f;
  f.route = std::move(route);
  f.status = status;
  f.headers = std::move(headers);
  return f;
}

// A credential store that can hold one Slack load until the test lets it
// go, so that another call can run between a load and its save.
class PausingStore final : public CredentialStore {
 public:
  explicit PausingStore(std::shared_ptr<CredentialStore> inner) : inner_(std::move(inner)) {}
  Result<> Delete(const Provider& p) override { return inner_->Delete(p); }
  Result<Credentials> Load(const Provider& p) override {
    auto r = inner_->Load(p);
    std::unique_lock lock(mu_);
    if (p == "slack" && pauseNextLoad_) {
      pauseNextLoad_ = false;
      paused_ = true;
      cv_.notify_all();
      cv_.wait(lock, [&] { return released_; });
    }
    return r;
  }
  Result<> Save(const Provider& p, Credentials c) override {
    {
      std::lock_guard lock(mu_);
      ++saves_;
      cv_.notify_all();
    }
    return inner_->Save(p, std::move(c));
  }

  void PauseNextSlackLoad() {
    std::lock_guard lock(mu_);
    pauseNextLoad_ = true;
    saves_ = 0;
  }
  void WaitUntilPaused() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return paused_; });
  }
  // Waits up to a while for `n` saves since the pause was asked for; false
  // when they did not come.
  bool WaitForSaves(int n, std::chrono::milliseconds upTo) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, upTo, [&] { return saves_ >= n; });
  }
  void Release() {
    std::lock_guard lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  std::shared_ptr<CredentialStore> inner_;
  std::mutex mu_;  // guards the flags below; leaf
  std::condition_variable cv_;
  bool pauseNextLoad_ = false, paused_ = false, released_ = false;
  int saves_ = 0;
};

class SaaS : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    hub_ = new fake_synchub::FakeSyncHub();
    auto ok = hub_->Start();
    ASSERT_TRUE(ok) << ok.error().Message();
    todoist_ = new tasksync::todoist::fake::TodoistFake(kTodoistToken);
    inbox_ = todoist_->AddProject(" Inbox ", true);
    todoist_->AddTask(inbox_, {{"content", " Water plants "}, {"description", " the fern "}});
    todoist_->AddProject("Work");
    dir_ = new base::testing::TempDir("zz-saas-test");
    // One client reaches both fakes: it trusts both authorities.
    bundle_ = (dir_->path() / "ca-bundle.pem").string();
    std::ofstream out(bundle_);
    for (const auto& f : {hub_->CAFile(), todoist_->CAFile()}) out << std::ifstream(f).rdbuf() << "\n";
  }
  static void TearDownTestSuite() {
    delete todoist_;
    delete hub_;
    delete dir_;
  }

  void SetUp() override {
    hub_->Reset();
    ASSERT_TRUE(hub_->Seed(seedState()));
    privateHost_.clear();
    secrets_ = platform::NewSecretServiceStore();
    keyring_ = std::make_shared<KeyringCredentialStore>(secrets_);
    store_ = std::make_shared<PausingStore>(keyring_);
    svc_ = std::make_unique<Service>(store_, client(), DefaultEndpoints());
    auto cleared = svc_->DisconnectAll();
    ASSERT_TRUE(cleared) << cleared.error().Message();
  }

  static std::shared_ptr<platform::HttpClient> client() {
    return netguard::NewPublicHTTPSClientForTest(
        [](const Context&, const std::string& host) -> Result<std::vector<base::IPAddr>> {
          const char* ip = host == privateHost_ ? "10.1.2.3" : host == "api.todoist.com" ? kTodoistIP : kHubIP;
          return std::vector<base::IPAddr>{*base::IPAddr::Parse(ip)};
        },
        [](const std::string& ip, int) -> Result<std::pair<std::string, int>> {
          return std::pair<std::string, int>{"127.0.0.1", ip == kTodoistIP ? todoist_->Port() : hub_->Port()};
        },
        bundle_);
  }

  void connect(const std::string& p, bool allowPost = false) {
    auto s = svc_->Connect(ctx_, p, tokens().at(p), allowPost);
    ASSERT_TRUE(s) << p << ": " << s.error().Message();
  }
  // The sync-hub fake's requests to one host.
  static std::vector<Json> requestsTo(const std::string& host) {
    std::vector<Json> out;
    for (const auto& r : hub_->Requests()) {
      if (r.value("host", "") == host) out.push_back(r);
    }
    return out;
  }
  static void script(Json rule) { hub_->Script(*testing::RuleFromJson(rule)); }
  // One fetch per case, each on a freshly seeded fake.
  struct FetchCase {
    const char* name;
    const char* provider;
    FetchOptions opts;
    std::function<void()> arrange;
    std::function<void(const Result<FetchResult>&)> check;
  };
  void runFetchCases(const std::vector<FetchCase>& cases) {
    for (const auto& c : cases) {
      SCOPED_TRACE(c.name);
      hub_->Reset();
      ASSERT_TRUE(hub_->Seed(seedState()));
      if (c.arrange) c.arrange();
      c.check(svc_->FetchItems(ctx_, c.provider, c.opts));
    }
  }

  static fake_synchub::FakeSyncHub* hub_;
  static tasksync::todoist::fake::TodoistFake* todoist_;
  static base::testing::TempDir* dir_;
  static std::string bundle_, inbox_, privateHost_;
  std::shared_ptr<platform::SecretStore> secrets_;
  std::shared_ptr<KeyringCredentialStore> keyring_;
  std::shared_ptr<PausingStore> store_;
  std::unique_ptr<Service> svc_;
  Context ctx_ = Context::Background();
};
fake_synchub::FakeSyncHub* SaaS::hub_ = nullptr;
tasksync::todoist::fake::TodoistFake* SaaS::todoist_ = nullptr;
base::testing::TempDir* SaaS::dir_ = nullptr;
std::string SaaS::bundle_, SaaS::inbox_, SaaS::privateHost_;

TEST(Providers, TableAndKeyringNames) {
  std::vector<std::string> ids(AllProviders().begin(), AllProviders().end());
  EXPECT_EQ(ids, (std::vector<std::string>{"todoist", "mstodo", "github", "linear", "slack", "notion"}));
  EXPECT_TRUE(IsValidProvider("notion"));
  EXPECT_FALSE(IsValidProvider("GitHub"));
  EXPECT_EQ(*KeyringServiceName("linear"), "zariva-zedizedu-synchub-linear");
  auto bad = KeyringServiceName("jira");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(ErrUnsupportedProvider));
  EXPECT_EQ(bad.error().Message(), "unsupported SaaS provider: \"jira\"");
  const auto& e = DefaultEndpoints();
  EXPECT_EQ(e.at("todoist"), "https://api.todoist.com/rest/v2");
  EXPECT_EQ(e.at("mstodo"), "https://graph.microsoft.com/v1.0/me/todo");
  EXPECT_EQ(e.at("github"), "https://api.github.com/issues");
  EXPECT_EQ(e.at("linear"), "https://api.linear.app/graphql");
  EXPECT_EQ(e.at("slack"), "https://slack.com/api");
  EXPECT_EQ(e.at("notion"), "https://api.notion.com/v1");
}

TEST(Records, OmittedMembers) {
  EXPECT_EQ(Json(ProviderStatus{"mstodo", false, "", "", false}).dump(), R"({"provider":"mstodo","connected":false})");
  EXPECT_EQ(Json(WorkItem{"1", "github", "", "", "", false, "", ""}).dump(),
            R"({"id":"1","provider":"github","title":"","completed":false})");
  EXPECT_EQ(Json(FetchResult{}).dump(), R"({"items":[]})");
}

TEST_F(SaaS, ConnectVerifiesStoresAndReportsEachProvider) {
  struct Case {
    const char* provider;
    const char* accountId;
    const char* accountName;
  } cases[] = {
      {"todoist", "", "Todoist (Inbox)"},  // the first project's id, checked below
      {"mstodo", "AQMkAD:list=1", "Microsoft To Do"},
      {"github", "github", "GitHub"},
      {"linear", "u-1", "ada@example.com"},
      {"slack", "U123", "ada @ Acme"},
      {"notion", "bot-1", "Notion"},
  };
  for (const auto& c : cases) {
    auto s = svc_->Connect(ctx_, c.provider, std::string("  ") + tokens().at(c.provider) + "\t", true);
    ASSERT_TRUE(s) << c.provider << ": " << s.error().Message();
    EXPECT_TRUE(s->connected);
    EXPECT_EQ(s->accountId, *c.accountId ? std::string(c.accountId) : inbox_) << c.provider;
    EXPECT_EQ(s->accountName, c.accountName) << c.provider;
    // Posting is kept for Slack alone.
    EXPECT_EQ(s->allowPost, std::string(c.provider) == "slack") << c.provider;
    auto stored = keyring_->Load(c.provider);
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->accessToken, tokens().at(c.provider)) << "trimmed";
    EXPECT_EQ(stored->allowPost, std::string(c.provider) == "slack");
  }
  auto all = svc_->AllStatuses();
  ASSERT_TRUE(all) << all.error().Message();
  ASSERT_EQ(all->size(), 6u);
  EXPECT_EQ(Json((*all)[2]).dump(),
            R"({"provider":"github","connected":true,"accountId":"github","accountName":"GitHub"})");
  EXPECT_EQ(Json((*all)[4]).dump(),
            R"({"provider":"slack","connected":true,"accountId":"U123","accountName":"ada @ Acme","allowPost":true})");
  // The entry is the JSON record, provider included.
  auto raw = secrets_->Read("zariva-zedizedu-synchub-github", "credentials");
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw,
            R"({"provider":"github","accessToken":"tok-github-91c4","accountId":"github","accountName":"GitHub"})");
}

TEST_F(SaaS, CredentialEdges) {
  // Nothing stored: not connected, no error; an unknown id is refused.
  auto none = svc_->Status("linear");
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->connected);
  auto jira = svc_->Status("jira");
  ASSERT_FALSE(jira);
  EXPECT_EQ(jira.error().Message(), "unsupported SaaS provider: \"jira\"");
  EXPECT_TRUE(jira.error().Is(ErrUnsupportedProvider));
  EXPECT_TRUE(svc_->Disconnect("notion")) << "no entry is success";
  EXPECT_TRUE(svc_->SetSlackAllowPost(true).error().Is(ErrNotConnected));

  // A blank token fails before any request.
  auto blank = svc_->Connect(ctx_, "github", "   ", false);
  ASSERT_FALSE(blank);
  EXPECT_TRUE(blank.error().Is(ErrInvalidInput));
  EXPECT_EQ(blank.error().Message(), "invalid SaaS connector input: github access token is required");
  // Never connected: the fetch fails before any request.
  auto fetch = svc_->FetchItems(ctx_, "mstodo", {});
  ASSERT_FALSE(fetch);
  EXPECT_TRUE(fetch.error().Is(ErrNotConnected));
  EXPECT_EQ(fetch.error().Message(), "SaaS provider is not connected");
  EXPECT_TRUE(requestsTo("api.github.com").empty());
  EXPECT_TRUE(requestsTo("graph.microsoft.com").empty());

  // A refused token leaves the earlier entry as it was.
  connect("github");
  auto wrong = svc_->Connect(ctx_, "github", "tok-wrong", false);
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().Message(), "github authentication rejected (HTTP 401)");
  EXPECT_EQ(keyring_->Load("github")->accessToken, kGitHubToken);

  // Connecting Slack again without the flag turns posting off.
  connect("slack", true);
  ASSERT_TRUE(svc_->SetSlackAllowPost(true));
  connect("slack", false);
  EXPECT_FALSE(svc_->Status("slack")->allowPost);
  ASSERT_TRUE(svc_->SetSlackAllowPost(true));
  EXPECT_TRUE(svc_->Status("slack")->allowPost);

  // The provider stored is always the one asked for.
  ASSERT_TRUE(secrets_->Write("zariva-zedizedu-synchub-notion", "credentials",
                              R"({"provider":"slack","accessToken":"x","allowPost":true})"));
  auto notion = svc_->Status("notion");
  ASSERT_TRUE(notion);
  EXPECT_EQ(notion->provider, "notion");
  EXPECT_FALSE(notion->allowPost);

  // A token that is not UTF-8 is refused, not stored altered.
  Credentials odd{"github", "tok-\xff", "", "", false};
  EXPECT_EQ(keyring_->Save("github", odd).error().Message(),
            "marshal github credentials: the access token is not valid UTF-8");

  // One damaged entry fails every status.
  ASSERT_TRUE(secrets_->Write("zariva-zedizedu-synchub-mstodo", "credentials", "{not json"));
  auto all = svc_->AllStatuses();
  ASSERT_FALSE(all);
  EXPECT_THAT(all.error().Message(), StartsWith("unmarshal mstodo credentials: "));
  ASSERT_TRUE(secrets_->Write("zariva-zedizedu-synchub-mstodo", "credentials", R"({"accessToken":5})"));
  EXPECT_THAT(svc_->Status("mstodo").error().Message(), StartsWith("unmarshal mstodo credentials: "));

  ASSERT_TRUE(svc_->DisconnectAll());
  auto cleared = svc_->AllStatuses();
  ASSERT_TRUE(cleared);
  for (const auto& s : *cleared) EXPECT_FALSE(s.connected) << s.provider;
}

TEST_F(SaaS, SlackSwitchCannotUndoAConcurrentConnect) {
  connect("slack", false);
  // The switch loads the entry and is held there; a connect runs meanwhile.
  store_->PauseNextSlackLoad();
  auto sw = std::async(std::launch::async, [&] { return svc_->SetSlackAllowPost(true); });
  store_->WaitUntilPaused();
  ASSERT_TRUE(hub_->Seed([] {
    Json s = seedState();
    s["slack"]["token"] = "xoxp-second";
    s["slack"]["user"] = "bo";
    return s;
  }()));
  auto con = std::async(std::launch::async, [&] { return svc_->Connect(ctx_, "slack", "xoxp-second", false); });
  // The connect's save waits for the switch (give it time to be wrong).
  EXPECT_FALSE(store_->WaitForSaves(1, std::chrono::milliseconds(300)));
  store_->Release();
  ASSERT_TRUE(sw.get());
  auto connected = con.get();
  ASSERT_TRUE(connected) << connected.error().Message();
  auto stored = keyring_->Load("slack");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->accessToken, "xoxp-second");
  EXPECT_EQ(stored->accountName, "bo @ Acme");
  EXPECT_FALSE(stored->allowPost);
}

TEST_F(SaaS, ContainersPerProvider) {
  for (const auto& p : AllProviders()) connect(p);
  auto projects = svc_->ListContainers(ctx_, "todoist");
  ASSERT_TRUE(projects) << projects.error().Message();
  ASSERT_EQ(projects->size(), 2u);
  EXPECT_EQ((*projects)[0].id, inbox_);
  EXPECT_EQ((*projects)[0].name, "Inbox");
  auto lists = svc_->ListContainers(ctx_, "mstodo");
  ASSERT_TRUE(lists) << lists.error().Message();
  EXPECT_EQ(Json(*lists).dump(), R"([{"id":"AQMkAD:list=1","name":"Tasks"},{"id":"second","name":"Errands"}])");
  for (const char* p : {"github", "linear", "slack"}) {
    auto none = svc_->ListContainers(ctx_, p);
    ASSERT_TRUE(none) << p;
    EXPECT_TRUE(none->empty()) << p;
  }
  auto databases = svc_->ListContainers(ctx_, "notion");
  ASSERT_TRUE(databases) << databases.error().Message();
  EXPECT_EQ(Json(*databases).dump(), R"([{"id":"db-1","name":"Roadmap"},{"id":"db-2","name":"Empty"}])");
  auto search = requestsTo("api.notion.com").back();
  EXPECT_EQ(search["path"], "/v1/search");
  EXPECT_EQ(search["body"].dump(), R"({"filter":{"property":"object","value":"database"},"page_size":50})");
  EXPECT_EQ(search["headers"]["notion-version"], "2022-06-28");
}

// The adapters' answers and requests, one case per edge.
TEST_F(SaaS, FetchEdges) {
  for (const auto& p : AllProviders()) connect(p);
  const std::vector<FetchCase> cases = {
      {"todoist project tasks", "todoist", opts(" " + inbox_ + " "), nullptr,
       [](const Result<FetchResult>& r) {
         ASSERT_TRUE(r) << r.error().Message();
         ASSERT_EQ(r->items.size(), 1u);
         const auto& w = r->items[0];
         EXPECT_EQ(w.title, "Water plants");
         EXPECT_EQ(w.body, "the fern");
         EXPECT_EQ(w.status, "open");
         EXPECT_FALSE(w.completed);
         EXPECT_THAT(w.url, StartsWith("https://app.todoist.com/app/task/"));
         EXPECT_FALSE(w.updatedAt.empty());
         auto last = todoist_->Log().back();
         EXPECT_EQ(last.path, "/rest/v2/tasks");
         EXPECT_EQ(last.params.at("project_id"), inbox_);
         EXPECT_EQ(last.headers.find("Authorization")->second, std::string("Bearer ") + kTodoistToken);
       }},
      {"todoist container with a space", "todoist", opts("a b"), nullptr,
       [](const Result<FetchResult>& r) {
         ASSERT_FALSE(r);
         EXPECT_TRUE(r.error().Is(ErrInvalidInput));
         EXPECT_EQ(r.error().Message(), "invalid SaaS connector input: invalid Todoist project ID");
       }},
      {"todoist checked without is_completed",
       "todoist",
       {},
       [] {
         todoist_->SetRawBody("rest tasks",
                              R"([{"id":"9","content":"x","checked":true,"is_completed":false,"extra":{"a":1}}])");
       },
       [](const Result<FetchResult>& r) {
         todoist_->SetRawBody("rest tasks", "");
         ASSERT_TRUE(r) << r.error().Message();
         ASSERT_EQ(r->items.size(), 1u);
         EXPECT_TRUE(r->items[0].completed);
         EXPECT_EQ(r->items[0].status, "completed");
       }},
      {"to do: first list, status kept as sent",
       "mstodo",
       {},
       nullptr,
       [](const Result<FetchResult>& r) {
         ASSERT_TRUE(r) << r.error().Message();
         EXPECT_EQ(Json(r->items).dump(),
                   R"([{"id":"t1","provider":"mstodo","title":"Buy milk","body":"two litres","status":"Completed",)"
                   R"("completed":true,"updatedAt":"2026-12-02T08:00:00Z"},)"
                   R"({"id":"t2","provider":"mstodo","title":"Call Bo","status":"notStarted","completed":false}])");
         auto reqs = requestsTo("graph.microsoft.com");
         ASSERT_EQ(reqs.size(), 2u);
         EXPECT_EQ(reqs[0]["path"], "/v1.0/me/todo/lists");
         // ":" and "=" are path characters and stay as they are.
         EXPECT_EQ(reqs[1]["path"], "/v1.0/me/todo/lists/AQMkAD:list=1/tasks");
       }},
      {"to do without lists",
       "mstodo",
       {},
       [] {
         Json s = seedState();
         s["mstodo"]["lists"] = Json::array();
         ASSERT_TRUE(hub_->Seed(s));
       },
       [](const Result<FetchResult>& r) {
         ASSERT_TRUE(r) << r.error().Message();
         EXPECT_TRUE(r->items.empty());
         EXPECT_EQ(requestsTo("graph.microsoft.com").size(), 1u) << "no task request";
       }},
      {"to do list id outside the pattern", "mstodo", opts("a/b"), nullptr,
       [](const Result<FetchResult>& r) {
         ASSERT_FALSE(r);
         EXPECT_TRUE(r.error().Is(ErrInvalidInput));
         EXPECT_EQ(r.error().Message(), "invalid SaaS connector input: invalid Microsoft To Do list ID");
         EXPECT_TRUE(requestsTo("graph.microsoft.com").empty());
       }},
      {"github assigned issues with review requests", "github", opts("", "", " 2026-12-01T00:00:00Z ", "", true),
       nullptr,
       [](const Result<FetchResult>& r) {
         ASSERT_TRUE(r) << r.error().Message();
         std::vector<std::string> got;
         for (const auto& w : r->items) got.push_back(w.id + " " + w.status + " " + w.title);
         // 102 is assigned and awaits review: listed once, with its own state.
         EXPECT_EQ(got, (std::vector<std::string>{"101 open Fix the build", "102 open Review me",
                                                  "201 review_requested Please look"}));
         EXPECT_THAT(r->etag, StartsWith("W/\""));
         EXPECT_FALSE(r->notModified);
         auto reqs = requestsTo("api.github.com");
         ASSERT_EQ(reqs.size(), 2u);
         EXPECT_EQ(reqs[0]["path"], "/issues");
         EXPECT_EQ(reqs[0]["rawQuery"], "filter=assigned&per_page=50&since=2026-12-01T00%3A00%3A00Z&state=all");
         EXPECT_EQ(reqs[1]["path"], "/search/issues");
         EXPECT_EQ(reqs[1]["rawQuery"], "q=is%3Apr+is%3Aopen+review-requested%3A%40me&per_page=50");
         for (const auto& q : reqs) {
           EXPECT_EQ(q["headers"]["accept"], "application/vnd.github+json") << "replaces the default";
           EXPECT_EQ(q["headers"]["x-github-api-version"], "2022-11-28");
           EXPECT_FALSE(q["headers"].contains("if-none-match"));
         }
       }},
      {"github not modified", "github", opts("", "", "", "W/\"abc\"", true),
       [] {
         script({{"path", "/issues"}, {"status", 304}, {"headers", {{"ETag", "W/\"abc\""}}}});
       },
       [](const Result<FetchResult>& r) {
         ASSERT_TRUE(r) << r.error().Message();
         EXPECT_EQ(Json(*r).dump(), R"({"items":[],"etag":"W/\"abc\"","notModified":true})");
         auto reqs = requestsTo("api.github.com");
         ASSERT_EQ(reqs.size(), 1u) << "no review search after a 304";
         EXPECT_EQ(reqs[0]["headers"]["if-none-match"], "W/\"abc\"");
       }},
      {"github closed review request", "github", opts("", "", "", "", true),
       [] {
         script({{"path", "/search/issues"},
                 {"status", 200},
                 {"body", {{"items", {issue(301, "Gone", "Closed", "2026-12-06T00:00:00Z")}}}}});
       },
       [](const Result<FetchResult>& r) {
         ASSERT_TRUE(r) << r.error().Message();
         const auto& w = r->items.back();
         EXPECT_EQ(w.id, "301");
         EXPECT_EQ(w.status, "Closed");
         EXPECT_TRUE(w.completed);
       }},
      {"linear first page",
       "linear",
       {},
       nullptr,
       [](const Result<FetchResult>& r) {
         ASSERT_TRUE(r) << r.error().Message();
         ASSERT_EQ(r->items.size(), 3u);
         EXPECT_EQ(r->items[0].title, "ENG-12: Fix login");
         EXPECT_EQ(r->items[0].body, "about  Fix login");
         EXPECT_EQ(r->items[0].status, "In Progress");
         EXPECT_FALSE(r->items[0].completed);
         EXPECT_EQ(r->items[1].title, "No ident");
         EXPECT_TRUE(r->items[1].completed) << "canceled";
         EXPECT_TRUE(r->items[2].completed);
         EXPECT_EQ(r->nextCursor, "") << "hasNextPage false";
         auto body = requestsTo("api.linear.app").back()["body"];
         EXPECT_FALSE(body.contains("variables")) << body.dump();
       }},
      {"linear with a cursor", "linear", opts("", " cur-0 "), nullptr,
       [](const Result<FetchResult>& r) {
         ASSERT_TRUE(r) << r.error().Message();
         ASSERT_EQ(r->items.size(), 2u);
         EXPECT_EQ(r->items[0].id, "i2");
         auto req = requestsTo("api.linear.app").back();
         EXPECT_EQ(req["body"]["variables"], Json({{"after", "cur-0"}}));
         EXPECT_EQ(req["headers"]["authorization"], kLinearToken) << "a personal key goes without Bearer";
       }},
      {"linear end cursor without a next page",
       "linear",
       {},
       [] {
         script({{"path", "/graphql"},
                 {"status", 200},
                 {"body", R"({"data":{"viewer":{"assignedIssues":{"nodes":[],)"
                          R"("pageInfo":{"endCursor":"cur-9","hasNextPage":false}}}}})"}});
       },
       [](const Result<FetchResult>& r) {
         ASSERT_TRUE(r) << r.error().Message();
         EXPECT_EQ(r->nextCursor, "");
       }},
      {"linear next page",
       "linear",
       {},
       [] {
         script({{"path", "/graphql"},
                 {"status", 200},
                 {"body", R"({"data":{"viewer":{"assignedIssues":{"nodes":[],)"
                          R"("pageInfo":{"endCursor":"cur-9","hasNextPage":true}}}}})"}});
       },
       [](const Result<FetchResult>& r) {
         ASSERT_TRUE(r) << r.error().Message();
         EXPECT_EQ(r->nextCursor, "cur-9");
       }},
      {"linear GraphQL errors",
       "linear",
       {},
       [] {
         script({{"path", "/graphql"}, {"status", 200}, {"body", R"({"errors":[{"message":"secret detail"}]})"}});
       },
       [](const Result<FetchResult>& r) {
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().Message(), "linear GraphQL query returned an error");
       }},
      {"linear without data",
       "linear",
       {},
       [] {
         script({{"path", "/graphql"}, {"status", 200}, {"body", R"({"data":{"viewer":5}})"}});
       },
       [](const Result<FetchResult>& r) {
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().Message(), "unexpected linear GraphQL payload");
       }},
  };
  runFetchCases(cases);
}

// Slack's saved items and Notion's rows and to-dos, one case per edge.
TEST_F(SaaS, SlackAndNotionFetchEdges) {
  connect("slack");
  connect("notion");
  auto items = [](const Result<FetchResult>& r) {
    std::vector<std::string> out;
    for (const auto& w : r->items) out.push_back(w.id + "|" + w.title + "|" + w.status + (w.completed ? "|x" : "|"));
    return out;
  };
  auto refusedBeforeAnyRequest = [](const char* message) {
    return [message](const Result<FetchResult>& r) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(ErrInvalidInput));
      EXPECT_EQ(r.error().Message(), std::string("invalid SaaS connector input: ") + message);
      EXPECT_TRUE(requestsTo("api.notion.com").empty());
    };
  };
  const std::vector<FetchCase> cases = {
      {"slack saved items",
       "slack",
       {},
       nullptr,
       [&](const Result<FetchResult>& r) {
         ASSERT_TRUE(r) << r.error().Message();
         ASSERT_EQ(r->items.size(), 6u);
         EXPECT_EQ(items(r),
                   (std::vector<std::string>{
                       "C1:1.1|Ship it|saved|", "F1|Plan.pdf|saved|", "C2:2.2|about the file|saved|", "C3:3.3||saved|",
                       "C5:5.5|" + std::string(120, 'a') + "|saved|", "C6:6.6|" + std::string(119, 'b') + "|saved|"}));
         EXPECT_EQ(r->items[0].body, "Ship it\nwith the notes");
         EXPECT_EQ(r->items[0].url, "https://s/C1/1.1");
         EXPECT_EQ(r->items[1].url, "https://s/F1");
         EXPECT_EQ(r->items[1].body, "");
         EXPECT_EQ(r->items[4].body, std::string(200, 'a'));
         // The cut backs off to the start of the split character.
         EXPECT_TRUE(base::ValidUTF8(r->items[5].title));
         EXPECT_NO_THROW(Json(r->items[5]).dump());
         EXPECT_EQ(r->nextCursor, "");
         auto req = requestsTo("slack.com").back();
         EXPECT_EQ(req["path"], "/api/stars.list");
         EXPECT_EQ(req["rawQuery"], "limit=50");
         EXPECT_EQ(req["headers"]["authorization"], std::string("Bearer ") + kSlackToken);
       }},
      {"slack page by cursor", "slack", opts("", " cur-2 "),
       [] {
         script({{"path", "/api/stars.list"},
                 {"status", 200},
                 {"body", R"({"ok":true,"items":[],"response_metadata":{"next_cursor":" dGVhbTpD "}})"}});
       },
       [](const Result<FetchResult>& r) {
         ASSERT_TRUE(r) << r.error().Message();
         EXPECT_EQ(r->nextCursor, "dGVhbTpD");
         EXPECT_EQ(requestsTo("slack.com").back()["rawQuery"], "cursor=cur-2&limit=50");
       }},
      {"slack refuses the listing",
       "slack",
       {},
       [] {
         script({{"path", "/api/stars.list"}, {"status", 200}, {"body", R"({"ok":false,"error":"missing_scope"})"}});
       },
       [](const Result<FetchResult>& r) {
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().Message(), "slack stars.list failed");
       }},
      {"notion database rows", "notion", opts(" db-1 "), nullptr,
       [&](const Result<FetchResult>& r) {
         ASSERT_TRUE(r) << r.error().Message();
         EXPECT_EQ(items(r), (std::vector<std::string>{"r1|Write spec|DONE|x", "r2|Tick|completed|x", "r3|Plain|open|",
                                                       "r4|Later|In progress|"}));
         EXPECT_EQ(r->items[0].url, "https://www.notion.so/r1");
         EXPECT_EQ(r->items[0].updatedAt, "2026-12-10T09:00:00.000Z");
         EXPECT_EQ(r->nextCursor, "");
         auto req = requestsTo("api.notion.com").back();
         EXPECT_EQ(req["path"], "/v1/databases/db-1/query");
         EXPECT_EQ(req["body"].dump(), R"({"page_size":50})");
         EXPECT_EQ(req["headers"]["notion-version"], "2022-06-28");
       }},
      {"notion rows from a cursor, with more to come", "notion", opts("db-1", "cur-1"),
       [] {
         Json s = seedState();
         auto& rows = s["notion"]["databases"][0]["rows"];
         for (int i = 0; i < 60; ++i) rows.push_back(notionRow("more-" + std::to_string(i), Json::object()));
         ASSERT_TRUE(hub_->Seed(s));
       },
       [](const Result<FetchResult>& r) {
         ASSERT_TRUE(r) << r.error().Message();
         ASSERT_EQ(r->items.size(), 50u);
         EXPECT_EQ(r->items[0].id, "r2");
         EXPECT_EQ(r->items[0].status, "completed");
         EXPECT_EQ(r->nextCursor, "cur-51");
         EXPECT_EQ(requestsTo("api.notion.com").back()["body"].dump(), R"({"page_size":50,"start_cursor":"cur-1"})");
       }},
      {"notion page to-dos", "notion", opts("page:pg-1", "cur-0"), nullptr,
       [&](const Result<FetchResult>& r) {
         ASSERT_TRUE(r) << r.error().Message();
         EXPECT_EQ(items(r), (std::vector<std::string>{"b1|Buy stamps|open|", "b2|Post letter|completed|x"}));
         EXPECT_EQ(r->items[1].updatedAt, "2026-12-11T09:00:00.000Z");
         EXPECT_EQ(r->items[1].url, "");
         auto req = requestsTo("api.notion.com").back();
         EXPECT_EQ(req["path"], "/v1/blocks/pg-1/children");
         EXPECT_EQ(req["rawQuery"], "page_size=100&start_cursor=cur-0");
       }},
      {"notion to-dos under a toggle are not read", "notion", opts("page:pg-2"), nullptr,
       [](const Result<FetchResult>& r) {
         ASSERT_TRUE(r) << r.error().Message();
         EXPECT_TRUE(r->items.empty());
       }},
      {"notion capital P is a database id", "notion", opts("Page:abc"), nullptr,
       [](const Result<FetchResult>& r) {
         ASSERT_FALSE(r);
         EXPECT_EQ(r.error().Message(), "notion returned HTTP 404");
         EXPECT_EQ(requestsTo("api.notion.com").back()["path"], "/v1/databases/Page:abc/query");
       }},
      {"notion page: alone", "notion", opts("page:"), nullptr, refusedBeforeAnyRequest("invalid Notion page ID")},
      {"notion bad database id", "notion", opts("a b"), nullptr, refusedBeforeAnyRequest("invalid Notion database ID")},
      {"notion without a container", "notion", opts("  "), nullptr,
       refusedBeforeAnyRequest("Notion containerId (database ID or page:<id>) is required")},
  };
  runFetchCases(cases);
}

TEST_F(SaaS, SlackPostingIsGuarded) {
  // Not connected.
  auto none = svc_->PostSlackMessage(ctx_, "C0123456", "hi");
  ASSERT_FALSE(none);
  EXPECT_TRUE(none.error().Is(ErrNotConnected));
  // Connected without the flag: refused even with a valid channel and text.
  connect("slack", false);
  auto off = svc_->PostSlackMessage(ctx_, "C0123456", "hi");
  ASSERT_FALSE(off);
  EXPECT_TRUE(off.error().Is(ErrSlackPostingDisabled));
  EXPECT_EQ(off.error().Message(), "slack outbound message posting is disabled");
  ASSERT_TRUE(svc_->SetSlackAllowPost(true));

  const std::string invalidText = "invalid SaaS connector input: Slack message text must be 1-4000 bytes";
  struct Case {
    const char* name;
    std::string channel, text;
    std::string error;  // empty: posted
  } cases[] = {
      {"lower-case channel", "c123456", "hi", "invalid SaaS connector input: invalid Slack channel ID"},
      {"five characters after the letter", "C12345", "hi", "invalid SaaS connector input: invalid Slack channel ID"},
      {"another prefix", "X0123456", "hi", "invalid SaaS connector input: invalid Slack channel ID"},
      {"blank text", "C0123456", " \n ", invalidText},
      {"4,001 bytes", "C0123456", std::string(4001, 'x'), invalidText},
      {"4,000 bytes, trimmed", " C0123456 ", "  " + std::string(4000, 'y') + "\n", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hub_->Reset();
    ASSERT_TRUE(hub_->Seed(seedState()));
    auto r = svc_->PostSlackMessage(ctx_, c.channel, c.text);
    if (!c.error.empty()) {
      ASSERT_FALSE(r);
      EXPECT_TRUE(r.error().Is(ErrInvalidInput));
      EXPECT_EQ(r.error().Message(), c.error);
      EXPECT_TRUE(requestsTo("slack.com").empty()) << "refused before any request";
      continue;
    }
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, "1766900000.000001");
    auto req = requestsTo("slack.com").back();
    EXPECT_EQ(req["path"], "/api/chat.postMessage");
    EXPECT_EQ(req["body"], Json({{"channel", "C0123456"}, {"text", std::string(4000, 'y')}}));
    EXPECT_EQ(hub_->State()["slack"]["posted"].size(), 1u);
  }
  // Slack's own refusal, without its words.
  hub_->Reset();
  ASSERT_TRUE(hub_->Seed(seedState()));
  auto unknown = svc_->PostSlackMessage(ctx_, "C9999999", "hi");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().Message(), "slack chat.postMessage rejected by upstream API");
  EXPECT_FALSE(hub_->State()["slack"].contains("posted"));
}

// What every request shares: statuses, the body cap and the decoding.
TEST_F(SaaS, AnswersOfTheRequestRoutine) {
  connect("github");
  struct Case {
    Json rule;
    const char* message;
    bool rateLimited;
  } cases[] = {
      {{{"status", 429}, {"headers", {{"Retry-After", " 12 "}}}}, "github returned HTTP 429 (retry after 12s)", true},
      {{{"status", 429}, {"headers", {{"Retry-After", "86400"}}}},
       "github returned HTTP 429 (retry after 86400s)",
       true},
      {{{"status", 429}, {"headers", {{"Retry-After", "0"}}}}, "github returned HTTP 429", true},
      {{{"status", 429}, {"headers", {{"Retry-After", "86401"}}}}, "github returned HTTP 429", true},
      {{{"status", 429}, {"headers", {{"Retry-After", "-5"}}}}, "github returned HTTP 429", true},
      {{{"status", 429}, {"headers", {{"Retry-After", "Wed, 21 Oct 2026 07:28:00 GMT"}}}},
       "github returned HTTP 429",
       true},
      {{{"status", 429}}, "github returned HTTP 429", true},
      {{{"status", 403}, {"body", "{}"}}, "github authentication rejected (HTTP 403)", false},
      {{{"status", 500}, {"body", "{}"}}, "github returned HTTP 500", false},
      {{{"status", 301}, {"headers", {{"Location", "ftp://api.github.com/x"}}}}, "github request failed", false},
      {{{"status", 302}, {"body", "{}"}}, "github returned HTTP 302", false},  // nothing to follow
      {{{"status", 200}, {"body", "not json"}}, "invalid JSON response from github", false},
      {{{"status", 200}, {"body", R"([{"id":"not a number"}])"}}, "invalid JSON response from github", false},
      {{{"status", 200}, {"bodyBytes", 2097152}}, "invalid JSON response from github", false},
      {{{"status", 200}, {"bodyBytes", 2097153}},
       "github response read error: connector response exceeded 2097152 bytes",
       false},
      {{{"drop", "after"}}, "github request failed", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rule.dump());
    Json rule = c.rule;
    rule["path"] = "/issues";
    script(rule);
    auto r = svc_->FetchItems(ctx_, "github", {});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.rateLimited ? std::string(ErrRateLimited.text) + ": " + c.message : c.message);
    EXPECT_EQ(r.error().Is(ErrRateLimited), c.rateLimited);
  }
  // A cancelled call is a failed request too.
  auto [cancelled, cancel] = Context::WithCancel(ctx_);
  cancel();
  auto r = svc_->FetchItems(cancelled, "github", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "github request failed");

  // An endpoint that is no URL with a host is refused before sending.
  Service bad(store_, client(), {{"github", "https:///issues"}});
  auto refused = bad.FetchItems(ctx_, "github", {});
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().Is(ErrInvalidInput));
  EXPECT_EQ(refused.error().Message(), "invalid SaaS connector input: invalid connector endpoint");
}

TEST_F(SaaS, TodoistRateLimitAndStatusesComeThroughItsFake) {
  connect("todoist");
  todoist_->Inject(fault("rest tasks", 429, {{"Retry-After", "30"}}));
  auto r = svc_->FetchItems(ctx_, "todoist", {});
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrRateLimited));
  EXPECT_EQ(r.error().Message(), "SaaS provider rate limited request: todoist returned HTTP 429 (retry after 30s)");
  todoist_->Inject(fault("rest projects", 401));
  EXPECT_EQ(svc_->ListContainers(ctx_, "todoist").error().Message(), "todoist authentication rejected (HTTP 401)");
}

// The guard holds for every provider: no redirect to another origin, no
// private address, and no token in any error text or in app.log.
TEST_F(SaaS, EgressGuardAndNoTokenInErrors) {
  for (const auto& p : AllProviders()) connect(p);
  std::vector<std::string> errors;
  auto fetchFails = [&](const std::string& p, const std::string& want) {
    FetchOptions o;
    auto r = svc_->FetchItems(ctx_, p, o);
    ASSERT_FALSE(r) << p;
    EXPECT_EQ(r.error().Message(), want) << p;
    errors.push_back(r.error().Message());
  };
  struct Where {
    const char* provider;
    const char* host;
    const char* path;
  } where[] = {{"mstodo", "graph.microsoft.com", "/v1.0/me/todo/lists"},
               {"github", "api.github.com", "/issues"},
               {"linear", "api.linear.app", "/graphql"},
               {"slack", "slack.com", "/api/stars.list"}};
  for (const auto& w : where) {
    hub_->Reset();
    ASSERT_TRUE(hub_->Seed(seedState()));
    script({{"host", w.host}, {"path", w.path}, {"redirect", "https://api.notion.com/v1/users/me"}});
    fetchFails(w.provider, std::string(w.provider) + " request failed");
    for (const auto& r : requestsTo("api.notion.com")) ADD_FAILURE() << "followed to " << r.dump();
  }
  todoist_->Inject(fault("rest tasks", 302, {{"Location", "https://api.github.com/issues"}}));
  fetchFails("todoist", "todoist request failed");
  EXPECT_TRUE(requestsTo("api.github.com").empty());

  for (const auto& [p, host] : std::vector<std::pair<std::string, std::string>>{{"todoist", "api.todoist.com"},
                                                                                {"mstodo", "graph.microsoft.com"},
                                                                                {"github", "api.github.com"},
                                                                                {"linear", "api.linear.app"},
                                                                                {"slack", "slack.com"}}) {
    hub_->Reset();
    ASSERT_TRUE(hub_->Seed(seedState()));
    std::size_t before = todoist_->Log().size();
    privateHost_ = host;
    fetchFails(p, p + " request failed");
    auto connect = svc_->Connect(ctx_, p, tokens().at(p), false);
    ASSERT_FALSE(connect);
    errors.push_back(connect.error().Message());
    EXPECT_TRUE(hub_->Requests().empty()) << p;
    EXPECT_EQ(todoist_->Log().size(), before) << p;
  }
  privateHost_.clear();

  // Refusals carrying the service's own text.
  hub_->Reset();
  ASSERT_TRUE(hub_->Seed(seedState()));
  for (const auto& p : AllProviders()) {
    auto r = svc_->Connect(ctx_, p, "tok-wrong-" + p, false);
    ASSERT_FALSE(r) << p;
    errors.push_back(r.error().Message());
  }
  const std::string log = [] {
    auto dir = base::AppConfigDir();
    if (!dir) return std::string();
    std::ifstream f(*dir / "app.log");
    std::stringstream s;
    s << f.rdbuf();
    return s.str();
  }();
  for (const auto& [p, token] : tokens()) {
    for (const auto& e : errors) EXPECT_THAT(e, Not(HasSubstr(token)));
    for (const auto& e : errors) EXPECT_THAT(e, Not(HasSubstr("tok-wrong")));
    EXPECT_THAT(log, Not(HasSubstr(token)));
  }
}

}  // namespace
}  // namespace zz::synchub::connectors::saas
