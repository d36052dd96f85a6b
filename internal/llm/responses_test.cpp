/*
 * Checks the request body, the reading of the event stream and whole turns of the client against a
 * fake model server. The fixture's client posts to the fake, where replies are scripted per path
 * and the received requests can be read back. Some tests skip the network: the body is compared as
 * exact text, and ResponsesStream is fed by hand where the piece boundaries matter.
 */
#include "internal/llm/responses.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "internal/llm/client.h"
#include "tests/support/fake_model_server.h"

using namespace zz;
using namespace zz::llm;
using zz::testing::FakeModelServer;
using zz::testing::FakeReply;
using zz::testing::FakeToolCall;

namespace {

ChatMessage msg(std::string role, std::string content) { return {std::move(role), std::move(content), {}, "", ""}; }

// The second line feed makes the blank line that ends a server-sent event. The parser skips it,
// since it does not start with "data:".
std::string frame(const Json& ev) { return "data: " + DumpJson(ev) + "\n\n"; }

std::string completed(const Json& output) {
  return frame(Json{{"type", "response.completed"}, {"response", {{"output", output}}}});
}

class ResponsesTest : public ::testing::Test {
 protected:
  FakeModelServer fake_{"127.0.0.2"};

  // A ChatGPT-plan connection to the fake, its bearer from the sign-in.
  LLMClient client() {
    LLMClient c = NewLLMClient();
    c.BaseURL = "https://api.openai.example";
    // Turns go to ChatURL, so the fake receives them although BaseURL names another host.
    c.ChatURL = fake_.BaseURL() + "/v1/responses";
    c.Model = "gpt-5-mini";
    c.Wire = "responses";
    c.OpenAIParams = true;
    c.TokenSource = [](const Context&) -> Result<std::string> { return std::string("plan-token"); };
    return c;
  }
  Result<std::string> complete(int maxTokens = 0) {
    return client().complete(Context::Background(), {msg("user", "hi")}, maxTokens, 0.7);
  }
  // Streams events as the answer to the next turn.
  void events(std::string text, std::size_t writeBytes = 7) {
    // The default of 7 bytes a write is shorter than any event here, so lines can reach the reader
    // split at odd places.
    FakeReply r = FakeReply::Status(200, std::move(text));
    r.writeBytes = writeBytes;
    fake_.Script("/v1/responses", {r});
  }
};

}  // namespace

// The body is compared as one string, so the order of the members is checked along with their
// values. The history covers each branch of toResponsesInput: two system messages apart from each
// other, an assistant message with calls but no text, a tool output, and a role that is not known.
TEST(ResponsesBody, ConversationAsInputItems) {
  ChatMessage calls = msg("assistant", "");
  // call_a has empty arguments and is expected as "{}"; call_b's arguments pass through as a
  // string of escaped JSON, not as an object.
  calls.ToolCalls = {{"call_a", "function", {"read_note", ""}}, {"call_b", "function", {"list", R"({"dir":"x"})"}}};
  ChatMessage out = msg("tool", "note text");
  out.ToolCallID = "call_a";
  std::vector<ChatMessage> history{
      msg("system", "Be brief."), msg("user", "q1"),           msg("system", "Cite notes."), calls, out,
      msg("assistant", "a1"),     msg("developer", "odd role")};
  // The second tool has neither description nor parameters, and both members are expected to be
  // left out rather than sent empty.
  std::vector<ToolDef> tools{{"function", {"read_note", "Reads a note", R"({"type":"object"})"}},
                             {"function", {"bare", "", ""}}};
  auto body = responsesBody("gpt-5-mini", history, tools, 300);
  ASSERT_TRUE(body) << body.error().Message();
  EXPECT_EQ(
      *body,
      R"({"model":"gpt-5-mini","instructions":"Be brief.\n\nCite notes.","input":[)"
      R"({"role":"user","content":"q1"},)"
      R"({"type":"function_call","call_id":"call_a","name":"read_note","arguments":"{}"},)"
      R"({"type":"function_call","call_id":"call_b","name":"list","arguments":"{\"dir\":\"x\"}"},)"
      R"({"type":"function_call_output","call_id":"call_a","output":"note text"},)"
      R"({"role":"assistant","content":"a1"},{"role":"user","content":"odd role"}],)"
      R"("tools":[{"type":"function","name":"read_note","description":"Reads a note","parameters":{"type":"object"}},)"
      R"({"type":"function","name":"bare"}],"store":false,"stream":true,"max_output_tokens":300})");
  // Without system messages, tools or a limit.
  EXPECT_EQ(*responsesBody("m", {msg("user", "q")}, {}, 0),
            R"({"model":"m","input":[{"role":"user","content":"q"}],"store":false,"stream":true})");
  // This text makes Json::parse throw inside toResponsesTools. Comparing rfind at position 0 with
  // 0 checks only how the message begins, as the rest is the JSON library's wording.
  tools[1].Function.Parameters = "{not json";
  EXPECT_EQ(responsesBody("m", {}, tools, 0).error().Message().rfind("failed to marshal request: ", 0), 0u);
}

TEST_F(ResponsesTest, ACompletionStreamsOverTheWire) {
  fake_.Script("/v1/responses", {FakeReply::Text("Hello there, this came in pieces.")});
  auto r = complete(120);
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, "Hello there, this came in pieces.");
  auto sent = fake_.Requests("/v1/responses");
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Header("Authorization"), "Bearer plan-token");
  EXPECT_EQ(sent[0].Header("Content-Type"), "application/json");
  EXPECT_EQ(sent[0].body,
            R"({"model":"gpt-5-mini","input":[{"role":"user","content":"hi"}],"store":false,"stream":true,)"
            R"("max_output_tokens":120})");
  // The fixture passes a temperature of 0.7, yet it must not appear in the body; of the two
  // settings only the limit of 120 is sent.
  EXPECT_FALSE(sent[0].JSON().contains("temperature"));
}

TEST_F(ResponsesTest, TheStreamDecidesTheTurn) {
  // The refusal part between the two text parts must add nothing, and the outer spaces must go
  // while the one between the words stays: "Hi there".
  const std::string output = R"([{"type":"message","content":[{"type":"output_text","text":" Hi "},)"
                             R"({"type":"refusal","text":"x"},{"type":"output_text","text":"there "}]}])";
  struct Case {
    std::string name, stream;
    std::string want;  // the reply, or "!" and the error
  };
  // Each stream runs through the whole client, so a row checks both which event decides the turn
  // and the text the user gets. The rows with deltas differ only in the closing event: with it the
  // gathered text is the reply, without it the turn fails, however much text had come.
  const Case cases[] = {
      {"completed text", completed(Json::parse(output)), "Hi there"},
      {"completed without text gives the deltas",
       frame({{"type", "response.output_text.delta"}, {"delta", " spelled "}}) +
           frame({{"type", "response.output_text.delta"}, {"delta", "out "}}) + completed(Json::array()),
       "spelled out"},
      {"deltas alone", frame({{"type", "response.output_text.delta"}, {"delta", "half a rep"}}),
       "!ChatGPT ended the reply early -- try again"},
      {"an empty stream", "", "!ChatGPT ended the reply early -- try again"},
      {"ignored lines",
       "event: response.completed\n: a comment\ndata: [DONE]\ndata: {not json\ndata:\n\n" +
           frame({{"type", "response.in_progress"}}) + completed(Json::parse(output)),
       "Hi there"},
      {"CRLF and a last line without its line feed",
       "event: response.completed\r\ndata: " +
           DumpJson(Json{{"type", "response.completed"}, {"response", {{"output", Json::parse(output)}}}}),
       "Hi there"},
      {"incomplete with a reason",
       frame({{"type", "response.incomplete"},
              {"response", {{"incomplete_details", {{"reason", "max_output_tokens"}}}}}}),
       "!ChatGPT stopped before finishing (max_output_tokens)"},
      {"incomplete without one", frame({{"type", "response.incomplete"}, {"response", Json::object()}}),
       "!ChatGPT stopped before finishing (unknown reason)"},
      {"failed without details", frame({{"type", "response.failed"}}), "!AI provider error: the request failed"},
      {"failed with an error",
       frame({{"type", "response.failed"},
              {"response", {{"error", {{"code", "server_error"}, {"message", "the model broke"}}}}}}),
       "!AI provider error: the model broke"},
      {"failed at the plan's limit",
       frame({{"type", "response.failed"},
              {"response", {{"error", {{"code", "subscription_sharing_usage_limit_exceeded"}, {"message", "x"}}}}}}),
       "!your ChatGPT plan's usage limit for other apps is used up for now -- try again later, or switch to an API "
       "key in Settings > AI"},
      {"an error event", frame({{"type", "error"}, {"code", "rate_limit"}, {"message", "slow down"}}),
       "!AI provider error: slow down"},
      {"an error event, plan unavailable",
       frame({{"type", "error"}, {"code", "subscription_sharing_usage_unavailable"}, {"message", "x"}}),
       "!your ChatGPT plan's usage limit for other apps is used up for now -- try again later, or switch to an API "
       "key in Settings > AI"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events(c.stream);
    auto r = complete();
    // An error is written as "!" plus its message, so one string can state either result and a
    // success can't pass for an expected failure.
    EXPECT_EQ(r ? *r : "!" + r.error().Message(), c.want);
  }
}

// The 6 MiB tail has no line feed, so reading on into it would break the 4 MiB line limit and give
// an error. Getting "done" therefore shows that the tail is ignored.
TEST_F(ResponsesTest, ReadingStopsAtTheDecidingEventAndAtOverlongLines) {
  // Nothing after the deciding event is read, however much follows.
  events(completed(Json::array({{{"type", "message"}, {"content", {{{"type", "output_text"}, {"text", "done"}}}}}})) +
             std::string(6 << 20, 'x'),
         64 << 10);
  EXPECT_EQ(*complete(), "done");

  // A line over 4 MiB is a read error, whole or arriving in pieces.
  for (std::size_t step : {std::size_t{64} << 10, std::size_t{5} << 20}) {
    SCOPED_TRACE(step);
    // With the 6 characters of "data: " in front, the line is 6 bytes over the limit. The
    // completed event after it must not rescue the turn.
    events("data: " + std::string(kResponsesMaxLine, 'a') + "\n" + completed(Json::array()), step);
    auto r = complete();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), "ChatGPT sent a reply line longer than 4 MiB");
  }
  // Byte by byte, the line is put together across the pieces.
  ResponsesStream bytes;
  // The completed response has no output, so the message has to come from the delta "ab". The last
  // line ends in a carriage return and a line feed, which also tests that the former is dropped.
  std::string whole = frame({{"type", "response.output_text.delta"}, {"delta", "ab"}}) +
                      "data: " + DumpJson(Json{{"type", "response.completed"}, {"response", Json::object()}}) + "\r\n";
  // Stops one byte short of the end, so everything up to the carriage return is fed and the turn
  // must still be open. Only the final line feed completes the line and decides it.
  for (std::size_t i = 0; i + 1 < whole.size(); ++i) ASSERT_FALSE(*bytes.Feed(whole.substr(i, 1)));
  EXPECT_TRUE(*bytes.Feed("\n"));
  EXPECT_EQ(bytes.Outcome()->Content, "ab");
  // Exactly 4 MiB fits.
  ResponsesStream s;
  // ASSERT_TRUE on the Result asks only that there was no error; the bool inside is false, as
  // nothing is decided. The line feed then completes a line without "data:", which is skipped.
  ASSERT_TRUE(s.Feed(std::string(kResponsesMaxLine, 'b')));
  EXPECT_TRUE(s.Feed("\n"));
}

// Covers turns that fail outside the event stream: a refusal by status, a failed sign-in and a
// server that can't be reached.
TEST_F(ResponsesTest, RefusalsAndTheSignIn) {
  fake_.Script("/v1/responses", {FakeReply::Status(401, R"({"error":{"message":"bad token"}})")});
  EXPECT_EQ(complete().error().Message(), R"(ChatGPT returned HTTP 401: {"error":{"message":"bad token"}})");
  // A 503 with the code upstream_error is tried again, so the second scripted reply is the one
  // returned and the caller sees no error.
  fake_.Script("/v1/responses",
               {FakeReply::Status(503, R"({"error":{"code":"upstream_error"}})"), FakeReply::Text("second time")});
  EXPECT_EQ(*complete(), "second time");
  // Even a 201 counts as a refusal, with its body quoted in the error rather than read as events.
  fake_.Script("/v1/responses", {FakeReply::Status(201, R"({"odd":true})")});
  EXPECT_EQ(complete().error().Message(), R"(ChatGPT returned HTTP 201: {"odd":true})");

  LLMClient signedOut = client();
  signedOut.TokenSource = [](const Context&) -> Result<std::string> {
    return Error("not signed in: sign in again in Settings > AI");
  };
  // The fake already holds requests from the steps above, so the count is compared before and
  // after: a failing token source must end the turn before anything is sent.
  std::size_t before = fake_.Requests("/v1/responses").size();
  EXPECT_EQ(signedOut.complete(Context::Background(), {msg("user", "hi")}, 0, 0).error().Message(),
            "not signed in: sign in again in Settings > AI");
  EXPECT_EQ(fake_.Requests("/v1/responses").size(), before);

  LLMClient down = client();
  down.ChatURL = "http://127.0.0.1:1/v1/responses";
  auto unreachable = down.complete(Context::Background(), {msg("user", "hi")}, 0, 0);
  ASSERT_FALSE(unreachable);
  // Only the start of the message is fixed, because what follows "Error: " depends on the
  // platform's network error.
  EXPECT_EQ(unreachable.error().Message().rfind("ChatGPT is unreachable.\nError: ", 0), 0u);
}

namespace {

// Offers a single tool, answers each call with the same text and records name and arguments in
// ran, so a test can see what the loop really executed.
struct OneTool : ToolExecutor {
  std::vector<std::string> ran;
  Result<std::string> Execute(const Context&, std::string_view name, std::string_view args) override {
    ran.push_back(std::string(name) + " " + std::string(args));
    return std::string("contents of ideas.md");
  }
  std::size_t Len() const override { return 1; }
  std::vector<aitools::Tool> List() const override {
    return {
        {"read_note", "Reads a note", R"({"type":"object","properties":{"path":{"type":"string"}}})", nullptr, true}};
  }
};

}  // namespace

TEST_F(ResponsesTest, AToolTurnOfTheLoop) {
  // The first reply asks for the tool and the second answers in text, which ends the loop; hence
  // exactly two requests below.
  fake_.Script("/v1/responses", {FakeReply::Calls({{"call_1", "read_note", Json{{"path", "ideas.md"}}}}),
                                 FakeReply::Text("The note lists three ideas.")});
  OneTool exec;
  ToolTurn t =
      client().ChatWithTools(Context::Background(), {msg("system", "sys"), msg("user", "what ideas?")}, exec, 400, 0.2);
  ASSERT_TRUE(t.reply) << t.reply.error().Message();
  EXPECT_EQ(*t.reply, "The note lists three ideas.");
  EXPECT_EQ(exec.ran, std::vector<std::string>{R"(read_note {"path":"ideas.md"})"});
  auto sent = fake_.Requests("/v1/responses");
  ASSERT_EQ(sent.size(), 2u);
  Json first = sent[0].JSON();
  EXPECT_EQ(first["instructions"], "sys");
  EXPECT_EQ(first["tools"][0]["name"], "read_note");
  EXPECT_EQ(first["max_output_tokens"], 400);
  EXPECT_FALSE(first.contains("temperature"));
  // The second turn sends the call and its output again.
  Json input = sent[1].JSON()["input"];
  // The three items are the user's question, the model's call and the tool's output. The system
  // message is not among them, as it travels in instructions.
  ASSERT_EQ(input.size(), 3u);
  EXPECT_EQ(input[1]["type"], "function_call");
  EXPECT_EQ(input[1]["call_id"], "call_1");
  EXPECT_EQ(input[1]["arguments"], R"({"path":"ideas.md"})");
  EXPECT_EQ(input[2]["type"], "function_call_output");
  // The output must carry the same call_id as the call, since that is the only link between the
  // two items.
  EXPECT_EQ(input[2]["call_id"], "call_1");
  // Looks for the tool's text inside the output instead of comparing the whole, so text placed
  // around it does not fail the test.
  EXPECT_NE(input[2]["output"].get<std::string>().find("contents of ideas.md"), std::string::npos);
}
