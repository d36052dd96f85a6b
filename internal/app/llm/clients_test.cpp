#include "internal/app/llm/clients.h"

#include <gtest/gtest.h>

#include <mutex>

#include "base/testing/env_guard.h"

namespace zz::app {
namespace {

using base::testing::EnvGuard;

// Answers every request with a local-server reply and keeps what it saw.
class RecordingClient final : public platform::HttpClient {
 public:
  Result<platform::HttpResponse> Do(const Context&, const platform::HttpRequest& req) override {
    std::lock_guard lk(mu);
    seen.push_back(req);
    platform::HttpResponse res;
    res.status = 200;
    res.body = R"({"message":{"content":"ok"},"done_reason":"stop"})";
    return res;
  }
  std::mutex mu;  // guards seen; leaf lock
  std::vector<platform::HttpRequest> seen;
};

std::vector<llm::ChatMessage> ask() {
  llm::ChatMessage m;
  m.Role = "user";
  m.Content = "hi";
  return {m};
}

std::string header(const platform::HttpRequest& r, std::string_view name) {
  for (const auto& [k, v] : r.headers) {
    if (k == name) return v;
  }
  return "";
}

llmConfig settings(std::string provider, std::string method = "", std::string key = "sk-user") {
  llmConfig c;
  c.Provider = std::move(provider);
  c.AuthMethod = std::move(method);
  c.APIKey = std::move(key);
  c.Model = "";  // the provider's default
  c.EmbeddingModel = "embed-m";
  return c;
}

class ClientsTest : public ::testing::Test {
 protected:
  EnvGuard noSwitch_{"ZEDIZEDU_CHATGPT_SIGNIN", nullptr};
};

TEST_F(ClientsTest, NoSettingsTargetTheLocalServerWithLlama3AndNoKey) {
  for (auto build : {llmForChatFrom, llmForEmbeddingsFrom}) {
    llm::LLMClient c = build(nullptr);
    auto http = std::make_shared<RecordingClient>();
    c.SetHTTPClient(http);
    (void)c.complete(Context::Background(), ask(), 10, 0.5);
    ASSERT_EQ(http->seen.size(), 1u);
    EXPECT_EQ(http->seen[0].url, "http://localhost:11434/api/chat");
    EXPECT_EQ((*ParseJson(http->seen[0].body))["model"], "llama3");
    EXPECT_EQ(header(http->seen[0], "Authorization"), "");
  }
}

TEST_F(ClientsTest, ChatClientsByProvider) {
  struct Case {
    llmConfig s;
    std::string base, model, chatURL, wire, key;
    bool openAIParams, tokenSource;
  };
  llmConfig custom = settings("");
  custom.BaseURL = "  ";
  custom.Model = "";
  llmConfig other = settings("anything");
  other.BaseURL = "https://models.example.com";
  other.Model = "m1";
  llmConfig localKey = settings("ollama", "signIn");
  localKey.BaseURL = "http://127.0.0.1:9/";
  llmConfig vertex = settings("gemini", "signIn");
  vertex.GeminiProject = "my-project";
  llmConfig broken = settings("gemini", "signIn");
  broken.GeminiProject = "X";
  broken.BaseURL = "https://kept.example.com";
  const std::vector<Case> cases = {
      {custom, "http://localhost:11434", "llama3", "", "", "sk-user", false, false},
      {other, "https://models.example.com", "m1", "", "", "sk-user", false, false},
      {settings("chatgpt", "apiKey"), "https://api.openai.com", "gpt-5-mini", "", "", "sk-user", true, false},
      {settings("claude"), "https://api.anthropic.com", "claude-sonnet-5-5", "", "", "sk-user", false, false},
      // A local connection gets no key, even when the settings hold one.
      {localKey, "http://127.0.0.1:9/", "llama3", "", "", "", false, false},
      {vertex, "https://aiplatform.googleapis.com", "google/gemini-2.5-flash",
       "https://aiplatform.googleapis.com/v1/projects/my-project/locations/global/endpoints/openapi/chat/completions",
       "", "", false, true},
      {broken, "https://kept.example.com", "llama3", "", "", "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s.Provider + "/" + c.s.AuthMethod);
    llm::LLMClient cl = llmForChatFrom(&c.s);
    EXPECT_EQ(cl.BaseURL, c.base);
    EXPECT_EQ(cl.Model, c.model);
    EXPECT_EQ(cl.ChatURL, c.chatURL);
    EXPECT_EQ(cl.Wire, c.wire);
    EXPECT_EQ(cl.APIKey, c.key);
    EXPECT_EQ(cl.OpenAIParams, c.openAIParams);
    EXPECT_EQ(static_cast<bool>(cl.TokenSource), c.tokenSource);
  }
}

TEST_F(ClientsTest, AProviderThatDoesNotResolveFailsItsFirstRequestBeforeSending) {
  for (const auto& [s, want] : std::vector<std::pair<llmConfig, std::string>>{
           {settings("gemini", "signIn"), "is not a Google Cloud project ID"},
           {settings("chatgpt", "signIn"), "ChatGPT sign-in is not available: OpenAI only lets approved partner apps"},
       }) {
    llm::LLMClient c = llmForChatFrom(&s);
    auto http = std::make_shared<RecordingClient>();
    c.SetHTTPClient(http);
    auto r = c.complete(Context::Background(), ask(), 10, 0.5);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().Message().find(want), std::string::npos) << r.error().Message();
    EXPECT_TRUE(http->seen.empty());
  }
  // With the switch on, the plan connection resolves to the Responses wire.
  EnvGuard on("ZEDIZEDU_CHATGPT_SIGNIN", "1");
  EXPECT_TRUE(chatGPTSignInOn());
  llmConfig plan = settings("chatgpt", "signIn");
  llm::LLMClient c = llmForChatFrom(&plan);
  EXPECT_EQ(c.Wire, "responses");
  EXPECT_EQ(c.APIKey, "");
  EXPECT_TRUE(c.TokenSource);
}

TEST_F(ClientsTest, EmbeddingClientsByProvider) {
  struct Case {
    llmConfig s;
    std::string base, key;
  };
  llmConfig custom = settings("custom");
  custom.BaseURL = "https://embed.example.com";
  llmConfig ollama = settings("ollama", "signIn");
  const std::vector<Case> cases = {
      {custom, "https://embed.example.com", "sk-user"},
      {settings("chatgpt", "apiKey"), "https://api.openai.com", "sk-user"},
      {ollama, "http://localhost:11434", ""},
      {settings("gemini"), "http://localhost:11434", ""},
      {settings("chatgpt", "signIn"), "http://localhost:11434", ""},
      {settings("rudezovizavuva"), "http://localhost:11434", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.s.Provider + "/" + c.s.AuthMethod);
    llm::LLMClient cl = llmForEmbeddingsFrom(&c.s);
    EXPECT_EQ(cl.BaseURL, c.base);
    EXPECT_EQ(cl.APIKey, c.key);
    EXPECT_EQ(cl.ChatURL, "");
    EXPECT_EQ(cl.EmbeddingModel, "embed-m");
    EXPECT_FALSE(cl.TokenSource);
  }
}

TEST_F(ClientsTest, ChatGPTWithAKeyEmbedsAtTheProviderWithItsKey) {
  llmConfig chatgpt = settings("chatgpt", "apiKey");
  llm::LLMClient c = llmForEmbeddingsFrom(&chatgpt);
  auto http = std::make_shared<RecordingClient>();
  c.SetHTTPClient(http);
  (void)c.Embed(Context::Background(), "words");
  ASSERT_EQ(http->seen.size(), 1u);
  EXPECT_EQ(http->seen[0].url, "https://api.openai.com/v1/embeddings");
  EXPECT_EQ(header(http->seen[0], "Authorization"), "Bearer sk-user");
  EXPECT_EQ((*ParseJson(http->seen[0].body))["model"], "embed-m");
}

}  // namespace
}  // namespace zz::app
