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
      {"slack", {{"token", kSlackToken}, {"user", " ada "}, {"team", " Acme "}, {"user_id", "U123"}}},
      {"notion", {{"token", kNotionToken}, {"bot", {{"id", "bot-1"}, {"name", ""}}}}},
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
}

// The adapters' answers and requests, one case per edge.
TEST_F(SaaS, FetchEdges) {
  for (const auto& p : AllProviders()) connect(p);
  struct Case {
    const char* name;
    const char* provider;
    FetchOptions opts;
    std::function<void()> arrange;
    std::function<void(const Result<FetchResult>&)> check;
  };
  const std::vector<Case> cases = {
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hub_->Reset();
    ASSERT_TRUE(hub_->Seed(seedState()));
    if (c.arrange) c.arrange();
    c.check(svc_->FetchItems(ctx_, c.provider, c.opts));
  }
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
               {"linear", "api.linear.app", "/graphql"}};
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
                                                                                {"linear", "api.linear.app"}}) {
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
