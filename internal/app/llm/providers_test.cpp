#include "internal/app/llm/providers.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/testing/env_guard.h"
#include "base/text.h"
#include "base/url.h"
#include "tests/support/fake_model_server.h"

namespace zz::app {
namespace {

using base::testing::EnvGuard;
using testing::FakeModelServer;
using testing::FakeReply;

// Sends every request to the fake model server, whatever host it names, and
// keeps the URLs it was given.
class ToFake final : public platform::HttpClient {
 public:
  explicit ToFake(const FakeModelServer& fake) : fake_(fake), real_(platform::NewHttpClient()) {}
  Result<platform::HttpResponse> Do(const Context& ctx, const platform::HttpRequest& req) override {
    {
      std::lock_guard lk(mu);
      urls.push_back(req.url);
    }
    auto u = base::ParseURL(req.url);
    platform::HttpRequest moved = req;
    moved.url = fake_.BaseURL() + (u ? u->path : "/");
    return real_->Do(ctx, moved);
  }
  std::mutex mu;  // guards urls; leaf lock
  std::vector<std::string> urls;

 private:
  const FakeModelServer& fake_;
  std::shared_ptr<platform::HttpClient> real_;
};

class ProviderOperationsTest : public ::testing::Test {
 protected:
  ProviderOperationsTest() {
    manager_.Store = std::make_shared<aiproviders::KeyringStore>(secrets_);
    settings_.setLLMConfig(nullptr);
  }

  AIProviders ops(bool chatGPT = false) {
    return AIProviders(
        AIProviders::Deps{.settings = &settings_,
                          .openBrowser = [this](const Context&, const std::string& url) { opened_.push_back(url); },
                          .manager = &manager_,
                          .http = http_,
                          .chatGPTSignIn = [chatGPT] { return chatGPT; }});
  }

  void use(std::string provider, std::string method, std::string key, std::string baseURL = "",
           std::string gateway = "") {
    auto c = std::make_shared<llmConfig>();
    c->Provider = std::move(provider);
    c->AuthMethod = std::move(method);
    c->APIKey = std::move(key);
    c->BaseURL = std::move(baseURL);
    c->RudezovizavuvaURL = std::move(gateway);
    c->Model = "";
    settings_.setLLMConfig(c);
  }

  Result<std::vector<std::string>> models() { return ops().AIProviderModels(); }

  std::vector<testing::RecordedRequest> sent() { return fake_.Requests(); }

  EnvGuard noGateway_{"ZARIVA_GATEWAY_URL", nullptr};
  std::shared_ptr<platform::MemorySecretStore> secrets_ = std::make_shared<platform::MemorySecretStore>();
  aiproviders::Manager manager_;
  AISettings settings_{AISettings::Deps{.configDir = ::testing::TempDir(), .secrets = secrets_}};
  FakeModelServer fake_;
  std::shared_ptr<ToFake> http_ = std::make_shared<ToFake>(fake_);
  std::vector<std::string> opened_;
};

std::vector<std::string> ids(const std::vector<aiproviders::Provider>& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r.ID);
  return out;
}

TEST_F(ProviderOperationsTest, CatalogFollowsTheChatGPTSwitchAndAccountsAreTheThreeSignIns) {
  for (bool on : {false, true}) {
    auto rows = ops(on).AIProviderCatalog();
    EXPECT_EQ(ids(rows), (std::vector<std::string>{"gemini", "chatgpt", "claude", "kimi", "ollama", "rudezovizavuva"}));
    EXPECT_EQ(rows.at(1).SignIn.Available, on);
    if (on) {
      EXPECT_EQ(rows.at(1).SignIn.Note, "Uses your own ChatGPT plan. Usage counts against your plan's limits.");
    }

    auto accounts = ops(on).AIProviderAccounts();
    ASSERT_EQ(accounts.size(), 3u);
    EXPECT_EQ(accounts[0].Provider, "gemini");
    EXPECT_EQ(accounts[1].Provider, "chatgpt");
    EXPECT_EQ(accounts[2].Provider, "rudezovizavuva");
    for (const auto& a : accounts) EXPECT_FALSE(a.SignedIn) << a.Provider;
  }

  ASSERT_TRUE(manager_.Store->Save("gemini", aiproviders::Token{.AccessToken = "at", .Account = "ada@example.org"}));
  auto accounts = ops().AIProviderAccounts();
  EXPECT_TRUE(accounts[0].SignedIn);
  EXPECT_EQ(accounts[0].AccountName, "ada@example.org");
  EXPECT_FALSE(accounts[2].SignedIn);
}

TEST_F(ProviderOperationsTest, SignInAndSignOutTakeCatalogIdsOnly) {
  EXPECT_EQ(ops().AIProviderSignIn("custom").error().Message(), "unknown AI provider \"custom\"");
  EXPECT_EQ(ops().AIProviderSignOut("custom").error().Message(), "unknown AI provider \"custom\"");
  // No Google client in this build: nothing opens.
  EXPECT_EQ(ops().AIProviderSignIn("gemini").error().Message(),
            "this build has no Google sign-in client; use a Gemini API key instead");
  EXPECT_TRUE(opened_.empty());

  EXPECT_TRUE(ops().AIProviderSignOut("chatgpt")) << "never signed in";
  ASSERT_TRUE(manager_.Store->Save("gemini", aiproviders::Token{.AccessToken = "at"}));
  use("gemini", "apiKey", "AIza-key");
  ASSERT_TRUE(ops().AIProviderSignOut("gemini"));
  EXPECT_FALSE(ops().AIProviderAccounts()[0].SignedIn);
  EXPECT_EQ(settings_.llmConfigSnapshot()->APIKey, "AIza-key") << "the settings stay";
}

TEST_F(ProviderOperationsTest, ModelListNeedsACatalogProviderAndAKey) {
  EXPECT_EQ(models().error().Message(), "choose a provider first");
  for (const char* p : {"", "custom"}) {
    use(p, "", "sk");
    EXPECT_EQ(models().error().Message(), "choose a provider first") << p;
  }
  use("kimi", "apiKey", "  \t ");
  EXPECT_EQ(models().error().Message(), "add your Kimi API key first");
  use("gemini", "signIn", "");  // Vertex AI needs a project
  EXPECT_FALSE(models());
  EXPECT_TRUE(sent().empty());
}

TEST_F(ProviderOperationsTest, ModelListRequestsCarryTheProvidersAuthorisation) {
  use("claude", "apiKey", " sk-ant-1 ");
  fake_.Script("/v1/models", {FakeReply::Status(200, R"({"data":[{"id":"claude-b"},{"id":"claude-a"}]})")});
  EXPECT_EQ(*models(), (std::vector<std::string>{"claude-a", "claude-b"}));
  EXPECT_EQ(http_->urls.back(), "https://api.anthropic.com/v1/models");
  auto r = sent().back();
  EXPECT_EQ(r.Header("Authorization").value_or(""), "Bearer sk-ant-1");
  EXPECT_EQ(r.Header("x-api-key").value_or(""), "sk-ant-1");
  EXPECT_EQ(r.Header("anthropic-version").value_or(""), "2023-06-01");
  EXPECT_EQ(r.Header("Accept").value_or(""), "application/json");

  use("kimi", "apiKey", "sk-moon");
  ASSERT_TRUE(models());
  EXPECT_EQ(sent().back().Header("Authorization").value_or(""), "Bearer sk-moon");
  EXPECT_EQ(sent().back().Header("x-api-key").value_or(""), "");

  // A sign-in's token, not the key.
  ASSERT_TRUE(manager_.Store->Save("rudezovizavuva", aiproviders::Token{.AccessToken = "google-at"}));
  use("rudezovizavuva", "signIn", "sk-unused", "", fake_.BaseURL());
  EXPECT_EQ(*models(), std::vector<std::string>{"fake-model"});
  EXPECT_EQ(sent().back().Header("Authorization").value_or(""), "Bearer google-at");
  ASSERT_TRUE(manager_.SignOut("rudezovizavuva"));
  EXPECT_EQ(models().error().Message(), "not signed in: sign in again in Settings > AI");
}

TEST_F(ProviderOperationsTest, AHostedAIKeyGoesToTheGatewayOnly) {
  use("rudezovizavuva", "apiKey", "zrv_abcdefgh", "", fake_.BaseURL());
  ASSERT_TRUE(models());
  EXPECT_EQ(sent().back().Header("Authorization").value_or(""), "");
  EnvGuard gateway("ZARIVA_GATEWAY_URL", fake_.BaseURL().c_str());
  ASSERT_TRUE(models());
  EXPECT_EQ(sent().back().Header("Authorization").value_or(""), "Bearer zrv_abcdefgh");
}

TEST_F(ProviderOperationsTest, SuggestedModelsStandInForAMissingOrEmptyList) {
  const std::vector<std::string> kimi = {"kimi-k2-turbo-preview", "kimi-k2-0905-preview", "kimi-latest"};
  use("kimi", "apiKey", "sk");
  for (const char* body : {R"({"data":[]})", "not json", R"({"data":"x"})"}) {
    fake_.Script("/v1/models", {FakeReply::Status(200, body)});
    EXPECT_EQ(*models(), kimi) << body;
  }
  // The ChatGPT plan lists nothing of its own when it is off; the Vertex
  // connection has no list at all.
  use("gemini", "signIn", "");
  auto c = std::make_shared<llmConfig>(*settings_.llmConfigSnapshot());
  c->GeminiProject = "my-project-1";
  settings_.setLLMConfig(c);
  const size_t before = sent().size();
  EXPECT_EQ(*models(), (std::vector<std::string>{"gemini-2.5-flash", "gemini-2.5-pro", "gemini-2.5-flash-lite"}));
  EXPECT_EQ(sent().size(), before);
}

TEST_F(ProviderOperationsTest, RefusalsAndUnreachableServersSayWhichConnection) {
  use("kimi", "apiKey", "sk");
  for (int status : {401, 403}) {
    fake_.Script("/v1/models", {FakeReply::Status(status, R"({"error":"no"})")});
    EXPECT_EQ(models().error().Message(),
              fmt::format("Kimi did not accept this connection (HTTP {}) -- check the key or sign in again", status));
  }
  fake_.Script("/v1/models", {FakeReply::Status(500, "")});
  EXPECT_EQ(models().error().Message(), "Kimi returned HTTP 500 while listing models");

  // The local server: its own answer, then switched off.
  http_.reset();
  AIProviders real(AIProviders::Deps{.settings = &settings_, .manager = &manager_});
  use("ollama", "signIn", "", fake_.BaseURL());
  EXPECT_EQ(*real.AIProviderModels(), std::vector<std::string>{"llama3:latest"});
  std::string closed;
  {
    FakeModelServer gone;
    closed = gone.BaseURL();
  }
  use("ollama", "signIn", "", closed);
  EXPECT_EQ(real.AIProviderModels().error().Message(),
            "the Ollama app is not answering at " + closed + " -- open the Ollama app or run \"ollama serve\"");
  use("rudezovizavuva", "apiKey", "sk", "", closed);
  EXPECT_TRUE(base::HasPrefix(real.AIProviderModels().error().Message(), "could not reach Rudezovizavuva: "));
}

}  // namespace
}  // namespace zz::app
