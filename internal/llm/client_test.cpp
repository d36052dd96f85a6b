/*
 * Runs the client against fake model servers on loopback addresses and checks what arrives there:
 * paths, bodies byte for byte, headers and the number of requests, along with the resulting text
 * or error. The host a test picks decides the wire, and the fixture makes one server play the
 * gateway through an environment variable. Most cases are table rows that reset the servers,
 * script replies, call the client and count requests. What the client learns about wires, tool
 * capability and refused embedding lists lives for the whole process, so tests that depend on a
 * fresh answer use a base URL or model name of their own. The last test swaps in a transport that
 * records requests in memory.
 */
#include "internal/llm/client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>

#include "base/testing/env_guard.h"
#include "base/text.h"
#include "internal/llm/gateway.h"
#include "tests/support/fake_model_server.h"

using namespace zz;
using namespace zz::llm;
using zz::testing::FakeModelServer;
using zz::testing::FakeReply;
using zz::testing::FakeToolCall;
using namespace std::chrono_literals;

namespace {

bool contains(const std::string& s, std::string_view part) { return s.find(part) != std::string::npos; }

using base::testing::EnvGuard;

// The three loopback peers: 127.0.0.1 selects the local wire, 127.0.0.2 and
// [::1] chat completions. 127.0.0.2 plays the gateway.
class ClientTest : public ::testing::Test {
 protected:
  FakeModelServer local_{"127.0.0.1"};
  FakeModelServer gateway_{"127.0.0.2"};
  FakeModelServer other_{"::1"};
  // Has to be declared after gateway_, because members are initialised in declaration order and
  // this one reads the server's address.
  EnvGuard gatewayEnv_{"ZARIVA_GATEWAY_URL", gateway_.BaseURL().c_str()};

  // Starts from NewLLMClient, so the real transport and its 60 s time-out are in play. The default
  // empty key means no Authorization header is expected.
  LLMClient client(const std::string& base, std::string key = "") {
    LLMClient c = NewLLMClient();
    c.BaseURL = base;
    c.Model = "test-model";
    c.APIKey = std::move(key);
    return c;
  }
  // The fields are role, content, tool calls, tool call id and name. The text matters to callers:
  // the fake server's default answer echoes it, so "hello" comes back as "fake reply: hello".
  std::vector<ChatMessage> ask(std::string text = "hello") { return {{"user", std::move(text), {}, "", ""}}; }
};

// Offers no tools at all, yet a tool turn with it still asks the local server for its tool
// capability, which is what the probe tests rely on.
struct NoTools : ToolExecutor {
  Result<std::string> Execute(const Context&, std::string_view, std::string_view) override { return ""; }
  std::size_t Len() const override { return 0; }
  std::vector<aitools::Tool> List() const override { return {}; }
};

}  // namespace

TEST_F(ClientTest, WireAndAddressByBaseURL) {
  struct Case {
    std::string base, chatURL;
    FakeModelServer* peer;  // where the request should arrive, or none
    std::string path;
    std::string err;  // a part of the error, when the call fails
  };
  // Lets rows reach the same server under other spellings of its host, so that the spelling alone
  // decides the wire.
  const std::string port1 = std::to_string(local_.Port());
  // The "/V1/" row loses its slash, then its version suffix, before the path is appended.
  // "foo.localhost" reaches the local server but is not literally localhost, so it gets chat
  // completions. A chat URL is ignored on the local wire and trimmed on the other. "LOCALHOST:9"
  // does parse as a URL, but not as an http one, so it fails as unreachable and not as a bad
  // request.
  const Case cases[] = {
      {gateway_.BaseURL() + "/", "", &gateway_, "/v1/chat/completions", ""},
      {gateway_.BaseURL() + "/v1", "", &gateway_, "/v1/chat/completions", ""},
      {gateway_.BaseURL() + "/V1/", "", &gateway_, "/v1/chat/completions", ""},
      {"http://LOCALHOST:" + port1, "", &local_, "/api/chat", ""},
      {"http://127.0.0.1:" + port1 + "/", "", &local_, "/api/chat", ""},
      {"http://127.0.0.1:" + port1, gateway_.BaseURL() + "/ignored", &local_, "/api/chat", ""},
      {other_.BaseURL(), "", &other_, "/v1/chat/completions", ""},
      {"http://foo.localhost:" + port1, "", &local_, "/v1/chat/completions", ""},
      {gateway_.BaseURL(), "  " + other_.BaseURL() + "/custom/chat  ", &other_, "/custom/chat", "HTTP 404"},
      {"http://[::1", "", nullptr, "",
       R"(failed to create request: parse "http://[::1/v1/chat/completions": missing ']' in host)"},
      {"LOCALHOST:9", "", nullptr, "", "AI service unreachable at LOCALHOST:9.\n\nMake sure Ollama is running"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base + " chat=" + c.chatURL);
    for (auto* f : {&local_, &gateway_, &other_}) f->Reset();
    LLMClient cl = client(c.base);
    cl.ChatURL = c.chatURL;
    auto r = cl.complete(Context::Background(), ask(), 10, 0.5);
    if (c.err.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(*r, "fake reply: hello");
    } else {
      ASSERT_FALSE(r);
      EXPECT_TRUE(contains(r.error().Message(), c.err)) << r.error().Message();
    }
    // Counted over all servers: with one request at the expected peer and one in total, nothing
    // went elsewhere. For the 404 row this also shows that a client with a chat URL does not go on
    // to ask for model lists.
    std::size_t sent = local_.Requests().size() + gateway_.Requests().size() + other_.Requests().size();
    if (!c.peer) {
      EXPECT_EQ(sent, 0u);
      continue;
    }
    ASSERT_EQ(c.peer->Requests().size(), 1u);
    EXPECT_EQ(sent, 1u);
    EXPECT_EQ(c.peer->Requests()[0].path, c.path);
  }
  EXPECT_TRUE(isOllamaHost(" http://LocalHost:1 "));
  EXPECT_FALSE(isOllamaHost("http://[::1]:11434"));
  EXPECT_FALSE(isOllamaHost("http://127.0.0.2"));
  EXPECT_FALSE(isOllamaHost("http://foo.localhost"));
  // Without a scheme there is no host to compare, so the guess is false.
  EXPECT_FALSE(isOllamaHost("localhost:11434"));
}

// A service whose guessed wire is not there is asked which wire it speaks
// (its model list), and the exchange runs on that one; the answer is kept.
TEST_F(ClientTest, TheWireIsLearnedFromTheService) {
  const FakeReply gone = FakeReply::Status(404, R"({"error":"not found"})");
  struct Case {
    // Used just to choose the address family of the case's own server; the fixture's servers
    // receive nothing from these rows.
    FakeModelServer* peer;
    std::string suffix;
    std::vector<std::string> missing;  // paths the service does not have
    std::vector<std::string> paths;    // what the first exchange sends
  };
  // The first row in steps: /api/chat answers 404, the base ends in /v1 so /v1/models is asked
  // first and answers, and the chat runs again on /v1/chat/completions. In the other rows the
  // guessed wire's list is asked first, fails too, and the other list settles it.
  const Case cases[] = {
      // A chat-completions server on this computer, entered with /v1.
      {&local_, "/v1", {"/api/chat", "/api/tags"}, {"/api/chat", "/v1/models", "/v1/chat/completions"}},
      // The same entered without it: its /api/tags is asked first.
      {&local_, "", {"/api/chat", "/api/tags"}, {"/api/chat", "/api/tags", "/v1/models", "/v1/chat/completions"}},
      // The local server's own wire on another host.
      {&other_, "", {"/v1/chat/completions", "/v1/models"}, {"/v1/chat/completions", "/v1/models", "/api/tags", "/api/chat"}},
  };
  for (const auto& c : cases) {
    // A new server has a port of its own, hence a base URL for which the process has no learned
    // wire yet.
    FakeModelServer fresh(c.peer == &other_ ? "::1" : "127.0.0.1");
    SCOPED_TRACE(fresh.BaseURL() + c.suffix);
    for (const auto& p : c.missing) fresh.Always(p, gone);
    LLMClient cl = client(fresh.BaseURL() + c.suffix);
    auto r = cl.complete(Context::Background(), ask(), 10, 0.5);
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(*r, "fake reply: hello");
    std::vector<std::string> sent;
    for (const auto& q : fresh.Requests()) sent.push_back(q.path);
    // Compares the whole sequence, so an extra probe or a different order fails as well as a wrong
    // path.
    EXPECT_EQ(sent, c.paths);
    // Kept: the next exchange goes straight to the learned wire.
    ASSERT_TRUE(cl.complete(Context::Background(), ask(), 10, 0.5));
    // For the first row that is 3 + 1 = 4 requests: the learned wire is used at once, with neither
    // the failing guess nor a list asked again.
    EXPECT_EQ(fresh.Requests().size(), c.paths.size() + 1);
    EXPECT_EQ(fresh.Requests().back().path, c.paths.back());
    // The list of the wrong wire answers 404 in each row, so a non-empty result shows that listing
    // follows the learned wire too.
    auto models = cl.ListModels(Context::Background());
    ASSERT_TRUE(models) << models.error().Message();
    EXPECT_FALSE(models->empty());
  }

  // A model the local server does not have is its own 404: asked once, the
  // service still speaks that wire and the error stands.
  local_.Always("/api/chat", FakeReply::Status(404, R"({"error":"model \"x\" not found"})"));
  auto missing = client(local_.BaseURL()).complete(Context::Background(), ask(), 10, 0.5);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(contains(missing.error().Message(), "HTTP 404")) << missing.error().Message();
  // Counts are taken per path because the service is also asked for its model list in between.
  // Learning confirms the guessed wire, so the first error is returned and the chat is not sent
  // again.
  EXPECT_EQ(local_.Requests("/api/chat").size(), 1u);
  EXPECT_EQ(local_.Requests("/v1/chat/completions").size(), 0u);
}

// Bodies are compared as text, so the order in which chatRequestBody inserts its keys is part of
// what is checked: model, messages, temperature, token limit.
TEST_F(ClientTest, BodyKeysInOrderAndParameterRules) {
  // A history with a tool round, so every optional key appears once.
  std::vector<ChatMessage> history = {
      {"system", "", {}, "", ""},
      {"assistant", "", {{"c1", "function", {"look", R"({"q":1})"}}}, "", ""},
      {"tool", "found", {}, "c1", "look"},
  };
  // On this wire the arguments of a call are a string that contains JSON, hence the escaped
  // quotes. Empty content is still written, while an empty tool call list, call id or name leaves
  // its key out.
  const std::string msgs =
      R"([{"role":"system","content":""},)"
      R"({"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function","function":{"name":"look","arguments":"{\"q\":1}"}}]},)"
      R"({"role":"tool","content":"found","tool_call_id":"c1","name":"look"}])";
  // The same history for the local wire, where the arguments are a JSON object and not a string.
  const std::string localMsgs =
      R"([{"role":"system","content":""},)"
      R"({"role":"assistant","content":"","tool_calls":[{"id":"c1","type":"function","function":{"name":"look","arguments":{"q":1}}}]},)"
      R"({"role":"tool","content":"found","tool_call_id":"c1","name":"look"}])";
  struct Case {
    bool local, openAI;
    std::string model;
    double temperature;
    int max;
    std::string want;
  };
  // With OpenAIParams, "o3-mini" and "GPT-5.1" lose the temperature of 0.7 while "omni" keeps it,
  // since its second letter is no digit. Without the flag even "o3-mini" keeps it and the limit is
  // called max_tokens. Zeros leave both keys out. The local rows carry neither key, whatever the
  // caller passed, and state "stream":false.
  const Case cases[] = {
      {false, true, "o3-mini", 0.7, 100,
       R"({"model":"o3-mini","messages":)" + msgs + R"(,"max_completion_tokens":100})"},
      {false, true, "GPT-5.1", 0.7, 100,
       R"({"model":"GPT-5.1","messages":)" + msgs + R"(,"max_completion_tokens":100})"},
      {false, true, "omni", 0.7, 100,
       R"({"model":"omni","messages":)" + msgs + R"(,"temperature":0.7,"max_completion_tokens":100})"},
      {false, false, "o3-mini", 0.7, 100,
       R"({"model":"o3-mini","messages":)" + msgs + R"(,"temperature":0.7,"max_tokens":100})"},
      {false, false, "gpt-4o", 0, 0, R"({"model":"gpt-4o","messages":)" + msgs + "}"},
      {false, true, "omni", 0, 0, R"({"model":"omni","messages":)" + msgs + "}"},
      {true, false, "llama3", 0.7, 100, R"({"model":"llama3","messages":)" + localMsgs + R"(,"stream":false})"},
      {true, true, "llama3", 0, 0, R"({"model":"llama3","messages":)" + localMsgs + R"(,"stream":false})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.model + (c.local ? " local" : "") + (c.openAI ? " openai" : ""));
    FakeModelServer& peer = c.local ? local_ : gateway_;
    peer.Reset();
    LLMClient cl = client(peer.BaseURL());
    cl.Model = c.model;
    cl.OpenAIParams = c.openAI;
    ASSERT_TRUE(cl.complete(Context::Background(), history, c.max, c.temperature));
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(peer.Requests()[0].body, c.want);
    EXPECT_EQ(peer.Requests()[0].Header("Content-Type"), "application/json");
  }
  // Blanks and upper case are normalised before the prefix is looked at.
  EXPECT_TRUE(isOpenAIReasoningModel(" O1 "));
  EXPECT_TRUE(isOpenAIReasoningModel("o4-mini"));
  // One letter is too short to have a digit after it.
  EXPECT_FALSE(isOpenAIReasoningModel("o"));
  EXPECT_FALSE(isOpenAIReasoningModel("gpt-4.1"));
}

TEST_F(ClientTest, GatewayKeyGoesOnlyToTheGateway) {
  struct Case {
    std::string name, base, chatURL, key;
    FakeModelServer* peer;
    bool authorised;
  };
  const std::string gw = gateway_.BaseURL();
  // The rows separate three rules: a key with the gateway's prefix depends on the host the request
  // really goes to, a key of the user's own goes to any remote host, and the local server receives
  // neither kind.
  const Case cases[] = {
      {"gateway key to the gateway", gw, "", "zrv_abcdefgh", &gateway_, true},
      {"gateway key to another host", other_.BaseURL(), "", "zrv_abcdefgh", &other_, false},
      {"base on the gateway, chat URL elsewhere", gw, other_.BaseURL() + "/v1/chat/completions", "zrv_abcdefgh",
       &other_, false},
      {"base elsewhere, chat URL on the gateway", other_.BaseURL(), gw + "/v1/chat/completions", "zrv_abcdefgh",
       &gateway_, true},
      {"own key to another host", other_.BaseURL(), "", "sk-own", &other_, true},
      {"gateway key to the local server", local_.BaseURL(), "", "zrv_abcdefgh", &local_, false},
      {"own key to the local server", local_.BaseURL(), "", "sk-own", &local_, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    for (auto* f : {&local_, &gateway_, &other_}) f->Reset();
    LLMClient cl = client(c.base, c.key);
    cl.ChatURL = c.chatURL;
    ASSERT_TRUE(cl.complete(Context::Background(), ask(), 0, 0));
    ASSERT_TRUE(cl.Embed(Context::Background(), "words"));
    // The peer receives the chat request (and the embedding one when the
    // chat URL is derived from the base URL).
    auto reqs = c.peer->Requests();
    // Embeddings ignore ChatURL and go to the base URL. In rows with a chat URL the base is
    // another server, so the peer sees the chat request alone; in the rest it sees both.
    ASSERT_EQ(reqs.size(), c.chatURL.empty() ? 2u : 1u);
    for (const auto& r : reqs) {
      // nullopt stands for a header that is absent, which differs from one sent with an empty
      // value. A withheld key leaves the call itself successful, as the assertions above require.
      EXPECT_EQ(r.Header("Authorization"), c.authorised ? std::optional<std::string>("Bearer " + c.key) : std::nullopt)
          << r.path;
    }
  }
  // Embeddings go to the base URL, so there the base URL's host decides.
  gateway_.Reset();
  LLMClient cl = client(gw, "zrv_abcdefgh");
  cl.ChatURL = other_.BaseURL() + "/v1/chat/completions";
  ASSERT_TRUE(cl.Embed(Context::Background(), "words"));
  EXPECT_EQ(gateway_.Requests("/v1/embeddings").at(0).Header("Authorization"), "Bearer zrv_abcdefgh");
}

TEST_F(ClientTest, GatewayAddress) {
  struct Case {
    const char* env;
    std::string want;
  };
  // One trailing slash is removed, so two leave one behind. Plain http passes for the loopback
  // hosts here but not for a remote name, and a value with another scheme or none gives an empty
  // address.
  const Case cases[] = {
      {"https://gw.example.com/", "https://gw.example.com"},
      {"https://gw.example.com//", "https://gw.example.com/"},
      {"http://127.0.0.2:8080", "http://127.0.0.2:8080"},
      {"http://localhost:8080/", "http://localhost:8080"},
      {"http://gw.example.com", ""},
      {"ftp://gw.example.com", ""},
      {"gw.example.com", ""},
  };
  for (const auto& c : cases) {
    // Overrides the fixture's value for one iteration.
    EnvGuard env("ZARIVA_GATEWAY_URL", c.env);
    EXPECT_EQ(zarivaGatewayURL(), c.want) << c.env;
  }
  // A plain-http remote gateway is no gateway: its key stays home.
  EnvGuard env("ZARIVA_GATEWAY_URL", ("http://gw.example.com:" + std::to_string(other_.Port())).c_str());
  ASSERT_TRUE(client(other_.BaseURL(), "zrv_abcdefgh").complete(Context::Background(), ask(), 0, 0));
  EXPECT_EQ(other_.Requests().at(0).Header("Authorization"), std::nullopt);
}

TEST_F(ClientTest, OneRetryAndTheErrorMap) {
  // The retry needs this code in the body as well as a 502, 503 or 504 status; the rows below vary
  // the two separately.
  const std::string upstream = R"({"error":{"code":"upstream_error","message":"x"}})";
  struct Case {
    std::string name;
    std::vector<FakeReply> replies;
    std::size_t requests;
    std::string want;  // the whole error, or "" for success
  };
  // A 503 without the code and a 500 with it each get one request. After "504 then 429" the second
  // answer is the one reported. Codes are compared with their case, so "Unauthorized" gets the
  // plain status text while "unauthorized" gets the friendly one. In the last row the key is
  // replaced and the line break becomes a space.
  const Case cases[] = {
      {"twice upstream",
       {FakeReply::Status(503, upstream), FakeReply::Status(503, upstream)},
       2,
       "AI service is temporarily busy -- try again in a moment"},
      {"upstream then fine", {FakeReply::Status(502, upstream), FakeReply::Text("ok")}, 2, ""},
      {"504 then 429",
       {FakeReply::Status(504, upstream), FakeReply::Status(429, R"({"error":{"code":"rate_limited"}})")},
       2,
       "you're sending requests too fast -- try again in a moment"},
      {"503 without the code",
       {FakeReply::Status(503, R"({"error":{"message":"down"}})")},
       1,
       R"(AI service returned HTTP 503: {"error":{"message":"down"}})"},
      {"500 with upstream code", {FakeReply::Status(500, upstream)}, 1, "AI service returned HTTP 500: " + upstream},
      {"429 rate limited",
       {FakeReply::Status(429, R"({"error":{"code":"rate_limited"}})")},
       1,
       "you're sending requests too fast -- try again in a moment"},
      {"429 other code",
       {FakeReply::Status(429, R"({"error":{"code":"slow_down"}})")},
       1,
       R"(AI service returned HTTP 429: {"error":{"code":"slow_down"}})"},
      {"quota",
       {FakeReply::Status(402, R"({"error":{"code":"quota_exceeded"}})")},
       1,
       "you've used your Zedizedu AI allowance for this billing period -- upgrade your plan or wait until it resets"},
      {"unauthorized",
       {FakeReply::Status(401, R"({"error":{"code":"unauthorized"}})")},
       1,
       "Zedizedu AI session expired or invalid -- open AI Settings and click Reconnect"},
      {"401 other code",
       {FakeReply::Status(401, R"({"error":{"code":"Unauthorized"}})")},
       1,
       R"(AI service returned HTTP 401: {"error":{"code":"Unauthorized"}})"},
      {"201 is no success",
       {FakeReply::Status(201, R"({"choices":[]})")},
       1,
       R"(AI service returned HTTP 201: {"choices":[]})"},
      {"a redirect is not followed", {FakeReply::Status(307, "moved")}, 1, "AI service returned HTTP 307: moved"},
      {"a key in the body is redacted",
       {FakeReply::Status(400, "bad key sk-abcdefghijklmnop\nnext")},
       1,
       "AI service returned HTTP 400: bad key [redacted] next"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    gateway_.Reset();
    gateway_.Script("/v1/chat/completions", c.replies);
    auto r = client(gateway_.BaseURL()).complete(Context::Background(), ask(), 0, 0);
    auto reqs = gateway_.Requests();
    // Checked before the result, since an unwanted retry could otherwise hide behind a correct
    // error text.
    ASSERT_EQ(reqs.size(), c.requests);
    if (c.requests == 2) {
      // The wait starts after the first answer, so the gap between the two arrivals cannot be
      // shorter than 150 ms. No upper limit is set, as a slow machine may stretch it.
      EXPECT_GE(reqs[1].at - reqs[0].at, 150ms);
    }
    if (c.want.empty()) {
      EXPECT_TRUE(r) << r.error().Message();
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.want);
    }
  }
  // A huge error body is neither kept nor shown whole.
  gateway_.Reset();
  // 3 << 20 is 3,145,728 bytes, three times the 1,048,576 the request allows for an error body.
  gateway_.Script("/v1/chat/completions", {FakeReply::Status(500, std::string(3 << 20, 'x'))});
  auto r = client(gateway_.BaseURL()).complete(Context::Background(), ask(), 0, 0);
  ASSERT_FALSE(r);
  EXPECT_TRUE(contains(r.error().Message(), "AI service returned HTTP 500: xxxx"));
  EXPECT_LT(r.error().Message().size(), 4096u);
  // The retry wait ends with the context.
  gateway_.Reset();
  gateway_.Script("/v1/chat/completions", {FakeReply::Status(503, upstream)});
  // 60 ms is less than the 150 ms wait, so the deadline falls inside the sleep between the
  // attempts and the second request is not sent.
  auto [ctx, cancel] = Context::WithTimeout(Context::Background(), 60ms);
  r = client(gateway_.BaseURL()).complete(ctx, ask(), 0, 0);
  ASSERT_FALSE(r);
  // The context's own error comes back from the sleep, not the 503 that led to it.
  EXPECT_TRUE(r.error().Is(ErrDeadlineExceeded)) << r.error().Message();
  EXPECT_EQ(gateway_.Requests().size(), 1u);
}

TEST_F(ClientTest, TokenSourceAndCancellation) {
  // A failing token source (an unresolvable provider, say) sends nothing.
  LLMClient cl = client(gateway_.BaseURL(), "sk-ignored");
  // Set together with an API key to show that the source takes precedence: its failure ends the
  // call and there is no falling back to the key.
  cl.TokenSource = [](const Context&) -> Result<std::string> { return Error("unknown AI provider \"Gemini\""); };
  auto r = cl.complete(Context::Background(), ask(), 0, 0);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "unknown AI provider \"Gemini\"");
  EXPECT_FALSE(cl.Embed(Context::Background(), "x"));
  EXPECT_TRUE(gateway_.Requests().empty());

  // A token is the bearer of both attempts.
  int asked = 0;
  // Each call would hand out a new number, so "tok-1" on both requests and a count of 1 prove that
  // the source is asked before the loop and not per attempt.
  cl.TokenSource = [&](const Context&) -> Result<std::string> { return "tok-" + std::to_string(++asked); };
  // Just the first answer is scripted; the retry gets the server's default reply and succeeds.
  gateway_.Script("/v1/chat/completions", {FakeReply::Status(503, R"({"error":{"code":"upstream_error"}})")});
  ASSERT_TRUE(cl.complete(Context::Background(), ask(), 0, 0));
  ASSERT_EQ(gateway_.Requests().size(), 2u);
  EXPECT_EQ(asked, 1);
  for (const auto& req : gateway_.Requests()) EXPECT_EQ(req.Header("Authorization"), "Bearer tok-1");

  // Cancelled before sending: the unreachable text, then the cause, which
  // stays attached.
  gateway_.Reset();
  // The context is already cancelled when the call starts, so the transport reports the failure
  // and no request reaches the server.
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  cancel();
  LLMClient plain = client(gateway_.BaseURL());
  r = plain.complete(ctx, ask(), 0, 0);
  ASSERT_FALSE(r);
  // Wrapping the error in the "unreachable" text must keep the cause, because callers tell a
  // cancellation from a real failure by it.
  EXPECT_TRUE(r.error().Is(ErrCanceled));
  EXPECT_EQ(r.error().Message(), "AI service unreachable at " + gateway_.BaseURL() +
                                     ".\n\nMake sure Ollama is running (ollama serve) or check your provider URL."
                                     "\nError: Post " +
                                     Quote(gateway_.BaseURL() + "/v1/chat/completions") + ": context canceled");
  // Embeddings have an "unreachable" text of their own, which names the model to pull.
  auto e = plain.Embed(ctx, "x");
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().Is(ErrCanceled));
  EXPECT_TRUE(contains(e.error().Message(), "embedding service unreachable at " + gateway_.BaseURL() +
                                                ".\n\nMake sure Ollama is running (ollama serve) and the embedding "
                                                "model is pulled (ollama pull nomic-embed-text).\nError: "));
  EXPECT_TRUE(gateway_.Requests().empty());
}

TEST_F(ClientTest, RepliesOnBothWires) {
  struct Case {
    bool local;
    FakeReply reply;
    std::string err;  // whole error, or empty
    std::string text, finish;
  };
  auto body = [](std::string b) { return FakeReply::Status(200, std::move(b)); };
  // The padding shows that reply text is trimmed, and the finish reason shows that a cut-off
  // answer is still a success which the caller can recognise.
  FakeReply length = FakeReply::Text("  cut short  ");
  length.finishReason = "length";
  // An error may arrive with status 200: the remote wire carries it as an object with a message,
  // the local one as a plain string. An empty list of choices is an error too. The last row has no
  // finish reason, which gives an empty one and not a failure.
  const Case cases[] = {
      {false, length, "", "cut short", "length"},
      {true, length, "", "cut short", "length"},
      {false, body(R"({"error":{"message":"model overloaded"}})"), "AI provider error: model overloaded", "", ""},
      {false, body(R"({"choices":[]})"), "AI returned no response", "", ""},
      {false, body("not json"), "failed to parse response: ", "", ""},
      {false, body(R"({"choices":[{"message":{"content":7}}]})"), "failed to parse response: ", "", ""},
      {true, body(R"({"error":"model not found"})"), "AI model error: model not found", "", ""},
      {true, body(R"({"message":{"content":"hi"}})"), "", "hi", ""},
  };
  for (const auto& c : cases) {
    FakeModelServer& peer = c.local ? local_ : gateway_;
    peer.Reset();
    peer.Script(c.local ? "/api/chat" : "/v1/chat/completions", {c.reply});
    auto r = client(peer.BaseURL()).completeWithFinish(Context::Background(), ask(), 0, 0);
    if (!c.err.empty()) {
      ASSERT_FALSE(r);
      // Compares the beginning alone, since a parse error goes on with the parser's own detail.
      EXPECT_EQ(r.error().Message().substr(0, c.err.size()), c.err);
      continue;
    }
    ASSERT_TRUE(r) << r.error().Message();
    EXPECT_EQ(r->text, c.text);
    EXPECT_EQ(r->finishReason, c.finish);
  }
}

// A reply of 80,000 keys (about 1 MiB) is refused at once with the reason,
// on both wires; the guard only keeps a decode that takes minutes from
// holding the test.
TEST_F(ClientTest, AReplyOfTooManyKeysIsRefused) {
  std::string wide = "{";
  // The first key gets no comma, so the text begins {"k0":1,"k1":1 and stays valid JSON; the
  // refusal is due to the number of keys and not to the syntax.
  for (int i = 0; i < 80000; ++i) wide += (i ? ",\"k" : "\"k") + std::to_string(i) + "\":1";
  wide += "}";
  for (bool local : {false, true}) {
    FakeModelServer& peer = local ? local_ : gateway_;
    peer.Script(local ? "/api/chat" : "/v1/chat/completions", {FakeReply::Status(200, wide)});
    LLMClient cl = client(peer.BaseURL());
    // The lambda refers to the client and this test's fixture. That holds because a future from
    // std::async waits in its destructor until the call has ended.
    auto run =
        std::async(std::launch::async, [&] { return cl.completeWithFinish(Context::Background(), ask(), 0, 0); });
    ASSERT_EQ(run.wait_for(std::chrono::seconds(60)), std::future_status::ready) << "the reply took minutes to decode";
    auto r = run.get();
    ASSERT_FALSE(r);
    // The limit is 10,000 keys in one object, which this reply exceeds eight times over. The full
    // text is compared, so the user sees the actual reason.
    EXPECT_EQ(r.error().Message(), "failed to parse response: invalid JSON: an object holds more than 10000 keys");
  }
}

// The base URL's user info and credential parameters never come back in
// the error texts the UI shows, on either wire and for embeddings.
TEST_F(ClientTest, ErrorsShowTheBaseURLRedacted) {
  // The two hosts select the two wires.
  for (const std::string host : {"127.0.0.1", "127.0.0.2"}) {
    // Mixes what must be hidden (user info, key, token) with a harmless parameter. The port is one
    // where no server is expected, so that both calls fail as unreachable and quote the URL.
    const std::string base = "http://me:pw-9@" + host + ":1/v1?key=sk-live-1&api_token=tk-2&model=x";
    LLMClient cl = client(base);
    auto chat = cl.completeWithFinish(Context::Background(), ask(), 0, 0);
    auto embed = cl.Embed(Context::Background(), "text");
    ASSERT_FALSE(chat);
    ASSERT_FALSE(embed);
    for (const auto& err : {chat.error(), embed.error()}) {
      // Searches the whole message, because the URL appears in the opening sentence and may appear
      // again in the cause after "Error:".
      for (const char* secret : {"pw-9", "sk-live-1", "tk-2"}) {
        EXPECT_EQ(err.Message().find(secret), std::string::npos) << secret << " in " << err.Message();
      }
      // Parameter names and the host stay readable, so the user can still tell which connection
      // failed.
      EXPECT_NE(err.Message().find("unreachable at http://redacted@" + host + ":1/v1?key=redacted&api_token=redacted"),
                std::string::npos)
          << err.Message();
    }
  }
}

TEST_F(ClientTest, ToolCallsOnBothWires) {
  // The parameters are given as JSON text but must be sent as a JSON object, which the comparison
  // of the sent tools below checks.
  std::vector<ToolDef> tools = {{"function", {"look", "Looks", R"({"type":"object"})"}}};
  // Chat completions: null content with calls.
  FakeReply nullContent = FakeReply::Calls({{"c9", "look", zz::Json{{"q", "x"}}}});
  // Makes the server write "content":null, as opposed to an empty string or no key; the client has
  // to read it as empty text and still pick up the calls.
  nullContent.content.reset();
  nullContent.nullContent = true;
  gateway_.Script("/v1/chat/completions", {nullContent});
  auto m = client(gateway_.BaseURL()).completeWithTools(Context::Background(), ask(), tools, 0, 0);
  ASSERT_TRUE(m) << m.error().Message();
  EXPECT_EQ(m->Content, "");
  ASSERT_EQ(m->ToolCalls.size(), 1u);
  EXPECT_EQ(m->ToolCalls[0].ID, "c9");
  EXPECT_EQ(m->ToolCalls[0].Function.Arguments, R"({"q":"x"})");
  EXPECT_EQ(gateway_.Requests()[0].JSON()["tools"].dump(),
            R"([{"type":"function","function":{"name":"look","description":"Looks","parameters":{"type":"object"}}}])");

  // The local wire: calls without ids get their position; arguments travel
  // as JSON values, and those that are not JSON as {}; never a key.
  local_.Script(
      "/api/chat",
      {FakeReply::Calls({{"", "look", zz::Json{{"a", 1}}}, {"", "look", zz::Json::object()}, {"given", "look", {}}})});
  LLMClient cl = client(local_.BaseURL(), "sk-secret");
  std::vector<ChatMessage> history = ask();
  // One call with empty arguments and one with broken JSON. The local wire needs a JSON value
  // there, so both are sent as {} and the turn goes on.
  history.push_back(
      {"assistant", "", {{"x1", "function", {"look", ""}}, {"x2", "function", {"look", "{not json"}}}, "", ""});
  m = cl.completeWithTools(Context::Background(), history, tools, 0.3, 50);
  ASSERT_TRUE(m) << m.error().Message();
  ASSERT_EQ(m->ToolCalls.size(), 3u);
  // The first two calls came without an id and get "ollama-" plus their position, counted from 0,
  // so that their results can refer to them. The third keeps the id it was given.
  EXPECT_EQ(m->ToolCalls[0].ID, "ollama-0");
  EXPECT_EQ(m->ToolCalls[1].ID, "ollama-1");
  EXPECT_EQ(m->ToolCalls[2].ID, "given");
  // The local server sends arguments as an object; the client turns them into text, so the rest of
  // the tool loop sees one form on both wires.
  EXPECT_EQ(m->ToolCalls[0].Function.Arguments, R"({"a":1})");
  EXPECT_EQ(m->ToolCalls[0].Type, "function");
  auto sent = local_.Requests("/api/chat").at(0);
  EXPECT_EQ(sent.Header("Authorization"), std::nullopt);
  EXPECT_EQ(sent.JSON()["messages"][1]["tool_calls"].dump(),
            R"([{"id":"x1","type":"function","function":{"name":"look","arguments":{}}},)"
            R"({"id":"x2","type":"function","function":{"name":"look","arguments":{}}}])");
}

TEST_F(ClientTest, LocalToolCapabilityProbe) {
  // Each case has a base URL of its own, so the process-wide cache starts
  // empty for it.
  FakeReply tools = FakeReply::Status(200, R"({"capabilities":["completion","tools"]})");
  FakeReply plain = FakeReply::Status(200, R"({"capabilities":["completion"]})");
  FakeReply missing = FakeReply::Status(404, R"({"error":"model not found"})");
  const std::string port = std::to_string(local_.Port());
  struct Case {
    std::string base;
    std::vector<FakeReply> shows;
    std::size_t probes, chats;
    std::string err;
  };
  // Both turns of a row share one client. A "tools" answer is cached, giving one probe and two
  // chats. A 404 says nothing about tools, so it is asked again and both turns go ahead. A list
  // without "tools" is cached as well and stops both turns before any chat is sent.
  const Case cases[] = {
      {"http://127.0.0.1:" + port, {tools}, 1, 2, ""},                   // one probe for two turns
      {"http://127.0.0.1:" + port + "/", {missing, missing}, 2, 2, ""},  // not cached, does not block
      {"http://localhost:" + port,
       {plain},
       1,
       0,
       R"(the model "test-model" does not support tool calling -- switch to a tool-capable model (e.g. qwen2.5-coder) in AI Settings)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.base);
    local_.Reset();
    local_.Script("/api/show", c.shows);
    LLMClient cl = client(c.base);
    NoTools none;
    for (int turn = 0; turn < 2; ++turn) {
      ToolTurn t = cl.ChatWithTools(Context::Background(), ask(), none, 0, 0);
      if (c.err.empty()) {
        EXPECT_TRUE(t.reply) << t.reply.error().Message();
      } else {
        ASSERT_FALSE(t.reply);
        EXPECT_EQ(t.reply.error().Message(), c.err);
        // A turn refused for lack of tool support ends before the tool loop, so there are no
        // events to show.
        EXPECT_TRUE(t.events.empty());
      }
    }
    auto probes = local_.Requests("/api/show");
    EXPECT_EQ(probes.size(), c.probes);
    EXPECT_EQ(probes.at(0).body, R"({"model":"test-model"})");
    EXPECT_EQ(local_.Requests("/api/chat").size(), c.chats);
  }
}

// A local server that never answers the capability probe costs a tool turn
// the probe's short time-out, not the whole request time-out.
TEST_F(ClientTest, ALocalToolProbeThatHangsDoesNotHoldTheTurn) {
  // The handler keeps its own copy of the shared future, so the test can release it from outside
  // at the moment it chooses.
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  local_.Handle("POST", "/api/show", [released](const zz::testing::RecordedRequest&) {
    // Bounded, so the server's handler ends even if it is not released.
    released.wait_for(std::chrono::seconds(90));
    // Says the model has no tools. Had the client waited for this answer the turn would be
    // refused, so a successful reply shows that it went on without it.
    return FakeReply::Status(200, R"({"capabilities":["completion"]})");
  });
  LLMClient cl = client("http://127.0.0.1:" + std::to_string(local_.Port()));
  // The capability cache goes by base URL and model, so a name of its own keeps earlier answers
  // out.
  cl.Model = "probe-never-answers";
  NoTools none;
  auto turn =
      std::async(std::launch::async, [&] { return cl.ChatWithTools(Context::Background(), ask(), none, 0, 0); });
  // A guard against a hang, far above the probe's time-out.
  const bool answered = turn.wait_for(std::chrono::seconds(40)) == std::future_status::ready;
  // Must come before the assertion: a failing ASSERT leaves the function, and the future's
  // destructor would then wait for a turn that still hangs on the handler.
  release.set_value();
  ASSERT_TRUE(answered) << "the tool turn waited for the probe";
  ToolTurn t = turn.get();
  EXPECT_TRUE(t.reply) << t.reply.error().Message();
  EXPECT_EQ(local_.Requests("/api/chat").size(), 1u);
}

// A "no tools" answer (and a "tools" one) is kept for a while, then asked
// again: a model pulled anew may have learnt to call tools.
TEST_F(ClientTest, TheToolCapabilityAnswerExpires) {
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  LLMClient cl = client("http://127.0.0.1:" + std::to_string(local_.Port()));
  cl.Model = "probe-expires";
  // The time is shared with the lambda through a pointer, so the test can move it forward without
  // sleeping while the client reads the new value.
  cl.Clock = [now] { return *now; };
  // The second answer differs from the first, so the outcome of a turn tells which answer it was
  // based on.
  local_.Script("/api/show", {FakeReply::Status(200, R"({"capabilities":["completion"]})"),
                              FakeReply::Status(200, R"({"capabilities":["completion","tools"]})")});
  NoTools none;
  auto turn = [&] { return cl.ChatWithTools(Context::Background(), ask(), none, 0, 0).reply; };
  EXPECT_FALSE(turn());
  *now += kToolProbeLife - std::chrono::seconds(1);
  // 119 s after the first answer, inside the two minutes: still refused from the cache, with no
  // second probe.
  EXPECT_FALSE(turn());
  EXPECT_EQ(local_.Requests("/api/show").size(), 1u);
  *now += std::chrono::seconds(2);
  // 121 s after the first answer: the cached refusal no longer counts, the server is asked again
  // and now reports tools.
  auto r = turn();
  EXPECT_TRUE(r) << r.error().Message();
  EXPECT_EQ(local_.Requests("/api/show").size(), 2u);
}

TEST_F(ClientTest, Embed) {
  struct Case {
    std::string name;
    bool local;
    std::string model;
    std::optional<FakeReply> reply;
    std::string err;
    std::string wantBody;
  };
  auto body = [](std::string b) { return FakeReply::Status(200, std::move(b)); };
  // A single text is called "prompt" on the local wire and "input" on the other. An empty vector
  // is an error on both. Remote errors must be objects with a message, so a plain string there is
  // a parse error. The whole data list is decoded, so a malformed second entry fails the call
  // although the first is fine.
  const Case cases[] = {
      {"local default model", true, "", std::nullopt, "", R"({"model":"nomic-embed-text","prompt":"tomato soup"})"},
      {"remote default model", false, "", std::nullopt, "", R"({"model":"nomic-embed-text","input":"tomato soup"})"},
      {"remote own model", false, "text-embedding-3-small", std::nullopt, "",
       R"({"model":"text-embedding-3-small","input":"tomato soup"})"},
      {"remote empty data", false, "", body(R"({"data":[]})"), "embedding provider returned no vector", ""},
      {"remote empty vector", false, "", body(R"({"data":[{"embedding":[]}]})"),
       "embedding provider returned no vector", ""},
      {"remote error", false, "", body(R"({"error":{"message":"no such model"}})"),
       "embedding provider error: no such model", ""},
      {"local empty vector", true, "", body(R"({"embedding":[]})"), "embedding model returned no vector", ""},
      {"local error", true, "", body(R"({"error":"model not pulled"})"), "embedding model error: model not pulled", ""},
      {"bad JSON", true, "", body("{"), "failed to parse response: ", ""},
      {"a text in the vector", false, "", body(R"({"data":[{"embedding":[0.5,"x"]}]})"),
       "failed to parse response: ", ""},
      {"error of the wrong shape", false, "", body(R"({"error":"boom"})"), "failed to parse response: ", ""},
      {"a later entry of the wrong shape", false, "", body(R"({"data":[{"embedding":[1]},7]})"),
       "failed to parse response: ", ""},
      {"a status", false, "", FakeReply::Status(500, "boom"), "embedding service returned HTTP 500: boom", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModelServer& peer = c.local ? local_ : gateway_;
    peer.Reset();
    const char* path = c.local ? "/api/embeddings" : "/v1/embeddings";
    if (c.reply) peer.Script(path, {*c.reply});
    // The trailing slash checks that embedding paths are also built on the trimmed base.
    LLMClient cl = client(peer.BaseURL() + "/");
    cl.EmbeddingModel = c.model;
    // Embeddings must not use the chat address; the check after the loop that the other server got
    // nothing depends on this line.
    cl.ChatURL = other_.BaseURL() + "/never";
    auto v = cl.Embed(Context::Background(), "tomato soup");
    // Asserted for failing rows as well: neither the 500 nor a malformed reply leads to a second
    // request.
    ASSERT_EQ(peer.Requests(path).size(), 1u);
    if (!c.err.empty()) {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().Message().substr(0, c.err.size()), c.err);
      continue;
    }
    ASSERT_TRUE(v) << v.error().Message();
    EXPECT_EQ(*v, FakeModelServer::Embedding("tomato soup"));
    EXPECT_EQ(v->size(), 768u);
    EXPECT_EQ(peer.Requests(path)[0].body, c.wantBody);
  }
  EXPECT_TRUE(other_.Requests().empty());
  // Whole numbers are numbers too; an empty text sends neither prompt nor input.
  local_.Reset();
  local_.Script("/api/embeddings", {body(R"({"embedding":[1,0,-2.5e-1]})")});
  auto v = client(local_.BaseURL()).Embed(Context::Background(), "");
  ASSERT_TRUE(v) << v.error().Message();
  // These values have exact float forms, so they can be compared for equality.
  EXPECT_EQ(*v, (std::vector<float>{1.0f, 0.0f, -0.25f}));
  EXPECT_EQ(local_.Requests()[0].body, R"({"model":"nomic-embed-text"})");
}

// Several texts go in one request on either wire, their vectors in the
// texts' order (the endpoint's entries name their input by index).
TEST_F(ClientTest, EmbedBatchSendsOneListOnEitherWire) {
  // The empty text has to keep its place in the list. Leaving it out, as a single request does
  // with an empty prompt, would shift the vectors that follow.
  const std::vector<std::string> texts = {"tomato soup", "garden plans", ""};
  for (bool local : {true, false}) {
    SCOPED_TRACE(local ? "local" : "remote");
    FakeModelServer& peer = local ? local_ : gateway_;
    const char* path = local ? "/api/embed" : "/v1/embeddings";
    LLMClient cl = client(peer.BaseURL());
    cl.EmbeddingModel = "batch-model";
    auto v = cl.EmbedBatch(Context::Background(), texts);
    ASSERT_TRUE(v) << v.error().Message();
    ASSERT_EQ(v->size(), 3u);
    for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ((*v)[i], FakeModelServer::Embedding(texts[i]));
    ASSERT_EQ(peer.Requests().size(), 1u);
    EXPECT_EQ(peer.Requests(path).at(0).JSON(),
              Json({{"model", "batch-model"}, {"input", Json::array({"tomato soup", "garden plans", ""})}}));
  }
  gateway_.Reset();
  // The entries arrive in reverse: index 1 with [2] comes first. Placing them by index gives {1}
  // for "a" and {2} for "b"; taking them as they come would swap the two.
  gateway_.Script("/v1/embeddings",
                  {FakeReply::Status(200, R"({"data":[{"index":1,"embedding":[2]},{"index":0,"embedding":[1]}]})")});
  auto swapped = client(gateway_.BaseURL()).EmbedBatch(Context::Background(), {"a", "b"});
  ASSERT_TRUE(swapped) << swapped.error().Message();
  EXPECT_EQ(*swapped, (std::vector<std::vector<float>>{{1}, {2}}));
}

// A service that refuses a list (or answers it with one vector) gets the
// texts one per request from then on; one that fails otherwise is not
// asked again text by text, and a failing single request forgets nothing.
TEST_F(ClientTest, EmbedBatchFallsBackToOneTextARequest) {
  const std::vector<std::string> texts = {"one", "two", "three"};
  struct Case {
    std::string name;
    bool local;
    FakeReply first;      // the answer to the list
    bool singleFails;     // the first single request fails too
    std::string err;      // the call's error, if any
    std::size_t singles;  // single requests made
    bool remembered;      // the next call sends no list
  } cases[] = {
      {"remote refuses", false, FakeReply::Status(400, R"({"error":{"message":"input must be a string"}})"), false,
       "", 3, true},
      {"local lacks the endpoint", true, FakeReply::Status(404, "404 page not found"), false, "", 3, true},
      {"one vector for the list", false, FakeReply::Status(200, R"({"data":[{"embedding":[1,2]}]})"), false, "", 3,
       true},
      {"a server failure", false, FakeReply::Status(500, "boom"), false, "embedding service returned HTTP 500: boom", 0,
       false},
      {"singles fail too", false, FakeReply::Status(400, "no"), true, "embedding service returned HTTP 401: key", 1,
       false},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeModelServer& peer = c.local ? local_ : gateway_;
    peer.Reset();
    // The remote wire uses one path for lists and single texts, so a second scripted reply goes to
    // the first single request. The local wire has a path for each.
    const char* list = c.local ? "/api/embed" : "/v1/embeddings";
    const char* single = c.local ? "/api/embeddings" : "/v1/embeddings";
    std::vector<FakeReply> replies{c.first};
    if (c.singleFails) replies.push_back(FakeReply::Status(401, "key"));
    peer.Script(list, replies);
    LLMClient cl = client(peer.BaseURL());
    cl.EmbeddingModel = "fallback-model-" + std::to_string(n++);  // refusals are kept per model
    auto v = cl.EmbedBatch(Context::Background(), texts);
    auto countSingles = [&] {
      std::size_t k = 0;
      // Tells a single text from a list by its value: on the shared remote path the list request
      // also has "input", but as an array. The comparison yields true or false, which adds 1 or 0.
      for (const auto& r : peer.Requests(single)) k += r.JSON().contains(c.local ? "prompt" : "input") &&
                                                       !r.JSON()[c.local ? "prompt" : "input"].is_array();
      return k;
    };
    EXPECT_EQ(countSingles(), c.singles);
    if (!c.err.empty()) {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().Message(), c.err);
    } else {
      ASSERT_TRUE(v) << v.error().Message();
      ASSERT_EQ(v->size(), 3u);
      for (std::size_t i = 0; i < texts.size(); ++i) EXPECT_EQ((*v)[i], FakeModelServer::Embedding(texts[i]));
    }
    // Drops the scripted failures and the recorded requests, so the next call meets a healthy
    // server and its count starts at zero.
    peer.Reset();
    ASSERT_TRUE(cl.EmbedBatch(Context::Background(), texts));
    // Three single requests mean that the refusal was kept; one request means that the list was
    // tried again and accepted.
    EXPECT_EQ(peer.Requests().size(), c.remembered ? 3u : 1u);
  }
}

namespace {

// Answers every request with a canned local reply and keeps what was sent.
struct RecordingHttp : platform::HttpClient {
  std::vector<platform::HttpRequest> sent;
  Result<platform::HttpResponse> Do(const Context&, const platform::HttpRequest& req) override {
    // Stores a copy of the request, including the time-out and redirect limit, which a server at
    // the other end could not see.
    sent.push_back(req);
    platform::HttpResponse r;
    r.status = 200;
    r.body = R"({"message":{"role":"assistant","content":"hi"},"done":true,"done_reason":"stop"})";
    return r;
  }
};

}  // namespace

TEST(NewLLMClient, TheLocalServerWithItsDefaults) {
  LLMClient c = NewLLMClient();
  EXPECT_EQ(c.BaseURL, "http://localhost:11434");
  EXPECT_EQ(c.Model, "llama3");
  // The test keeps a shared pointer of its own, so it can read the recorded requests after the
  // client has used the transport.
  auto http = std::make_shared<RecordingHttp>();
  c.SetHTTPClient(http);
  // The limit of 100 and the temperature of 0.2 are passed on purpose: the body below must contain
  // neither, as the local server's defaults apply.
  auto r = c.completeWithFinish(Context::Background(), {{"user", "hello", {}, "", ""}}, 100, 0.2);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(r->text, "hi");
  EXPECT_EQ(r->finishReason, "stop");
  ASSERT_EQ(http->sent.size(), 1u);
  const auto& req = http->sent[0];
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, "http://localhost:11434/api/chat");
  EXPECT_EQ(req.body, R"({"model":"llama3","messages":[{"role":"user","content":"hello"}],"stream":false})");
  // The list is compared as a whole, so an Authorization header sent without a key would fail
  // here.
  EXPECT_EQ(req.headers, (platform::Headers{{"Content-Type", "application/json"}}));
  // The transport was set without a time-out, so this is the default of 60 s as it reaches the
  // request.
  EXPECT_EQ(req.timeout, std::chrono::milliseconds(60000));
  EXPECT_EQ(req.maxRedirects, 0);
}
