/*
 * Checks the bridge at two levels. Most tests put a FakeCaller behind the registry, the executor
 * or the recipe call and compare the recorded names and arguments with what should have been sent,
 * so they also show when nothing was sent. The session tests run a real client against
 * SessionServer, an HTTP endpoint that issues numbered sessions and logs its requests in order.
 * Expected strings are spelled out in full, so a change of member order or of an error text makes
 * them fail.
 */
#include "internal/mcpclient/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "base/text.h"
#include "internal/mcpclient/errors.h"
#include "internal/mcpclient/test_support.h"

namespace zz::mcpclient {
namespace {

using testing::FakeServer;
using testing::LoopbackClient;

// Records each call and answers with `result`.
class FakeCaller final : public ToolCaller {
 public:
  // Logs the name, a blank and the arguments as JSON, such as "echo {}". The lock lets a test
  // share one caller between threads.
  Result<CallToolResult> CallTool(const Context&, const std::string& name, const Json& arguments) override {
    std::lock_guard lk(mu);
    calls.push_back(name + " " + DumpJson(arguments));
    return result;
  }
  // Returns a copy made under the lock, so the test can compare it while other calls may still be
  // running.
  std::vector<std::string> seen() {
    std::lock_guard lk(mu);
    return calls;
  }
  std::mutex mu;  // guards calls; leaf lock
  std::vector<std::string> calls;
  // Answers every call until a test replaces it; assigning an Error makes the following calls
  // fail.
  Result<CallToolResult> result = CallToolResult{};
};

// The read-only hint can be set in two places, in the annotations or on the descriptor itself; the
// two flags allow a test to set either alone.
ToolDescriptor tool(std::string name, std::string description = "", std::string schema = "", bool annotated = false,
                    bool topLevel = false) {
  ToolDescriptor d;
  d.Name = std::move(name);
  d.Description = std::move(description);
  d.InputSchema = std::move(schema);
  d.Annotations.ReadOnlyHint = annotated;
  d.ReadOnlyHint = topLevel;
  return d;
}

// The ID is fixed, so a test that passes an empty slug can expect the names to start with
// "mcp__srv_1__".
ServerConfig server(std::string slug, bool unpromptedReadOnly = false) {
  ServerConfig c;
  c.ID = "srv_1";
  c.Name = "Server";
  c.Slug = std::move(slug);
  c.AllowUnpromptedReadOnly = unpromptedReadOnly;
  c.Enabled = true;
  return c;
}

// Marks read-only tools with " RO", so one comparison covers names, order and the flag.
std::vector<std::string> names(const aitools::Registry& r) {
  std::vector<std::string> out;
  for (const auto& t : r.List()) out.push_back(t.Name + (t.ReadOnly ? " RO" : ""));
  return out;
}

TEST(Bridge, RegistersTheToolsThatCanBeNamed) {
  // Of these eight, three cannot be named: one has a blank, one a dot and one is 65 characters
  // long. The two spellings of get_forecast are the same name after trimming, which leaves four
  // tools.
  const std::vector<ToolDescriptor> tools = {
      tool("get_forecast", "first"),
      tool("has blank"),
      tool("a.b"),
      tool(std::string(65, 'x')),
      tool("  padded  "),
      tool(" get_forecast ", "second"),
      tool("read_a", "", "", true),
      tool("read_b", "", "", false, true),
  };
  struct Case {
    const char* name;
    ServerConfig cfg;
    std::vector<std::string> want;
  };
  // The same descriptors under two configurations: the hints on read_a and read_b count only when
  // read-only tools may run unprompted.
  const std::vector<Case> cases = {
      {"prompted",
       server("weather"),
       {"mcp__weather__get_forecast", "mcp__weather__padded", "mcp__weather__read_a", "mcp__weather__read_b"}},
      {"read-only unprompted, slug from the id",
       server("", true),
       {"mcp__srv_1__get_forecast", "mcp__srv_1__padded", "mcp__srv_1__read_a RO", "mcp__srv_1__read_b RO"}},
  };
  for (const auto& c : cases) {
    // A fresh registry and caller for each case, so that the recorded calls below hold exactly one
    // entry.
    aitools::Registry reg;
    auto caller = std::make_shared<FakeCaller>();
    ASSERT_TRUE(RegisterServerTools(&reg, tools, caller, c.cfg)) << c.name;
    EXPECT_EQ(names(reg), c.want) << c.name;
    // The second descriptor of a name replaces the first in its place.
    EXPECT_EQ(reg.List()[0].Description, "second");
    // The second tool is the one described as "  padded  "; its empty arguments must reach the
    // caller as {}.
    ASSERT_TRUE(reg.List()[1].Execute(Context::Background(), ""));
    EXPECT_EQ(caller->seen(), std::vector<std::string>{"padded {}"}) << "called trimmed";
  }
  aitools::Registry reg;
  // A missing caller and a missing registry give the same message; the registry pointer is not
  // touched in either case.
  EXPECT_EQ(RegisterServerTools(&reg, tools, nullptr, server("w")).error().Message(),
            "aitools registry and MCP caller are required");
  EXPECT_EQ(RegisterServerTools(nullptr, tools, std::make_shared<FakeCaller>(), server("w")).error().Message(),
            "aitools registry and MCP caller are required");
  auto badSlug = server("__");
  // The ID has to be unusable too, or it would replace the slug and the registration would
  // succeed.
  badSlug.ID = "---";
  auto bad = RegisterServerTools(&reg, tools, std::make_shared<FakeCaller>(), badSlug);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Is(ErrInvalidServerConfig));
  // None of the failed registrations may leave a tool behind, since the checks come before the
  // first descriptor is read.
  EXPECT_EQ(reg.Len(), 0u);
  EXPECT_EQ(NamespacedToolName("Weather!", "a b").error().Message(),
            "invalid MCP server configuration: invalid MCP tool name \"a b\"");
  // The slug is checked before the tool name, and the message quotes it as given.
  EXPECT_EQ(NamespacedToolName("!!", "a").error().Message(),
            "invalid MCP server configuration: invalid server slug \"!!\"");
}

TEST(Bridge, LongNamesAreShortenedAndStillReachTheirTool) {
  // With this slug the prefix "mcp__", slug and "__" takes 5 + 40 + 2 = 47 characters, so a tool
  // name of more than 17 makes the whole longer than 64.
  const std::string slug(40, 's');
  // The first two names differ only in their 64th character, far behind the cut, so nothing but
  // the hash can tell them apart.
  const std::vector<ToolDescriptor> tools = {tool(std::string(64, 'a')), tool(std::string(63, 'a') + "b"),
                                             tool("short")};
  aitools::Registry reg;
  auto caller = std::make_shared<FakeCaller>();
  ASSERT_TRUE(RegisterServerTools(&reg, tools, caller, server(slug)));
  auto list = reg.List();
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].Name.size(), 64u);
  EXPECT_EQ(list[1].Name.size(), 64u);
  EXPECT_NE(list[0].Name, list[1].Name);
  // The cut keeps 55 characters: the 47 of the prefix and eight of the tool's name. "_" and eight
  // digits fill up the 64.
  EXPECT_TRUE(list[0].Name.starts_with("mcp__" + slug + "__aaaaaaaa_")) << list[0].Name;
  EXPECT_EQ(list[0].Name, modelToolName("mcp__" + slug + "__" + std::string(64, 'a'))) << "stable";
  // 47 + 5 = 52 characters fit, so this name stays whole and gets no hash.
  EXPECT_EQ(list[2].Name, "mcp__" + slug + "__short");
  // Looked up by the shortened name, yet the server must be asked for its own full name, as the
  // record below shows.
  ASSERT_TRUE(reg.Lookup(list[1].Name)->Execute(Context::Background(), R"({"q":1})"));
  EXPECT_EQ(caller->seen(), std::vector<std::string>{std::string(63, 'a') + "b {\"q\":1}"});
}

TEST(Bridge, DescriptionsAndSchemasAreBounded) {
  // Covers a leading run, tabs and line breaks between words, a control character between blanks,
  // and a trailing DEL.
  EXPECT_EQ(SanitizeDescription("  Gets\tthe\n\n forecast \x01 now\x7f "), "Gets the forecast now");
  // The no-break space is not folded into a blank, and the malformed byte becomes U+FFFD.
  EXPECT_EQ(SanitizeDescription("a\u00A0b\xff"), "a\u00A0b\uFFFD");
  std::string long600;
  for (int i = 0; i < 600; ++i) long600 += "é";
  const std::string cut = SanitizeDescription(long600);
  // 511 letters and the ellipsis. Each letter takes two bytes in UTF-8, so a limit counted in
  // bytes would give another number.
  EXPECT_EQ(base::RuneCount(cut), 512u);
  EXPECT_TRUE(cut.ends_with("é…"));

  const std::string fallback = R"({"type":"object","properties":{}})";
  struct Case {
    std::string in, want;
  };
  // The first four inputs are no JSON object at all. Of those that are, a missing "type" is added
  // at the end, while a wrong one is corrected in its place.
  const std::vector<Case> cases = {
      {"", fallback},
      {"[1,2]", fallback},
      {"{not json", fallback},
      {"\"text\"", fallback},
      {R"({"type":"object","properties":{"a":{"type":"string"}}})",
       R"({"type":"object","properties":{"a":{"type":"string"}}})"},
      {R"( {"type":"array","items":{"type":"string"},"x":1} )", R"({"type":"object","items":{"type":"string"},"x":1})"},
      {R"({"properties":{}})", R"({"properties":{},"type":"object"})"},
      // Compact form of a schema that is already an object schema.
      {"{ \"type\" : \"object\",\n \"required\" : [ \"q\" ] }", R"({"type":"object","required":["q"]})"},
      // A repeated "type" counts as its last: the schema leaves with one.
      {R"({"type":"object","x":1,"type":"array"})", R"({"type":"object","x":1})"},
      {"{\"description\":\"" + std::string(16400, 'd') + "\"}", fallback},
  };
  for (const auto& c : cases) EXPECT_EQ(sanitizeInputSchema(c.in), c.want) << c.in.substr(0, 40);
  // Just under the limit, but over it once "type" is added.
  const std::string pad = "{\"d\":\"" + std::string(16384 - 8, 'd') + "\"}";
  ASSERT_EQ(pad.size(), 16384u);
  // The input is exactly as long as allowed and is therefore parsed; the added member of 16 bytes
  // makes 16,400, and the fallback replaces it.
  EXPECT_EQ(sanitizeInputSchema(pad), fallback);
}

TEST(Bridge, ExecutorArgumentsAndCappedResults) {
  auto caller = std::make_shared<FakeCaller>();
  std::string big;
  for (int i = 0; i < 20000; ++i) big += "ж";
  // Three blocks show the cap on one text leaving its neighbours alone, and IsError is set to see
  // that it survives.
  caller->result = CallToolResult{{{"text", big, ""}, {"text", "two", "text/plain"}, {"image", "", "image/png"}}, true};
  auto exec = makeAIToolExecutor(caller, "echo");
  // All four spellings mean no arguments, and each must still make a call.
  for (const char* args : {"", "  ", "null", " null "}) {
    auto r = exec(Context::Background(), args);
    ASSERT_TRUE(r) << args << ": " << r.error().Message();
  }
  EXPECT_EQ(caller->seen(), std::vector<std::string>(4, "echo {}"));
  // Valid JSON of the wrong kind is refused just like broken JSON.
  for (const char* args : {"[1]", "3", "{bad"}) {
    auto r = exec(Context::Background(), args);
    ASSERT_FALSE(r) << args;
    EXPECT_EQ(r.error().Message(), "invalid JSON arguments for MCP tool");
  }
  EXPECT_EQ(caller->seen().size(), 4u) << "nothing sent for bad arguments";

  auto r = exec(Context::Background(), R"({"message":"hi"})");
  ASSERT_TRUE(r);
  auto j = *ParseJson(*r);
  ASSERT_EQ(j["content"].size(), 3u);
  const std::string first = j["content"][0]["text"];
  // 16,383 letters and the ellipsis remain of 20,000.
  EXPECT_EQ(base::RuneCount(first), 16384u);
  EXPECT_TRUE(first.ends_with("ж…"));
  EXPECT_EQ(j["content"][1], (Json{{"type", "text"}, {"text", "two"}, {"mimeType", "text/plain"}}));
  // A block without text is written without the "text" member, not with an empty one.
  EXPECT_EQ(j["content"][2], (Json{{"type", "image"}, {"mimeType", "image/png"}}));
  EXPECT_EQ(j["isError"], true) << "a tool's own error is a result";

  // The executor reads the caller's result at call time, so this failure applies from the next
  // call on, and its message must arrive without any addition.
  caller->result = Error("mcp [srv] tools/call: rate limited (HTTP 429)");
  EXPECT_EQ(exec(Context::Background(), "{}").error().Message(), "mcp [srv] tools/call: rate limited (HTTP 429)");
}

TEST(Bridge, RecipeCalls) {
  struct Case {
    const char* name;
    std::string sensitivity;
    bool encrypted;
    std::string trigger, origin, tool;
    Variables vars;
    std::string error;  // "" when the call is sent
  };
  const std::string egress = "encrypted or health-sensitive data cannot be sent to MCP servers";
  // The first rows break several rules at once: the encrypted case also has an origin and a bad
  // tool name, and must still report the data guard. The last row has a blank origin, which does
  // not count as one, and a tool name that needs trimming.
  const std::vector<Case> cases = {
      {"encrypted", "", true, "", "r1", "x y", {}, egress},
      {"health sensitivity", " Health ", false, "", "r1", "x y", {}, egress},
      {"health trigger", "", false, " Health.Daily", "", "ok", {}, egress},
      {"health variable", "", false, "", "", "ok", {{"sensitivity", "HEALTH"}}, egress},
      {"one hop only",
       "",
       false,
       "note.saved",
       "recipe_1",
       "ok",
       {},
       "skipping MCP recipe call: maxHops=1 origin loop guard"},
      {"bad tool name",
       "",
       false,
       "",
       "",
       "a.b",
       {},
       "invalid MCP server configuration: invalid MCP tool name \"a.b\""},
      {"sent", "normal", false, "note.saved", " ", " create_issue ", {{"user.name", "Ada"}, {"x", "{{ y }}"}}, ""},
  };
  // Tries the placeholder rules together: an unknown name, a placeholder as a key, a value that
  // looks like a placeholder, a name with a blank inside that does not match, numbers and flags,
  // and nesting in a list and an object with tab and line break inside the braces.
  const Json templateArgs = {{"title", "Hi {{ user.name }} and {{missing}}!"},
                             {"{{ x }}", "{{x}} {{ user name }}"},
                             {"n", 3},
                             {"flag", true},
                             {"list", {"{{user.name}}", 2, Json::object({{"k", "{{\tuser.name\n}}"}})}}};
  for (const auto& c : cases) {
    FakeCaller caller;
    auto r = ExecuteTemplatedToolCall(Context::Background(), &caller, c.tool, templateArgs, c.vars, c.sensitivity,
                                      c.encrypted, c.trigger, c.origin);
    if (!c.error.empty()) {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().Message(), c.error) << c.name;
      // The error kind must be set for the guard's refusals and absent from the others, so that
      // callers can tell them apart.
      EXPECT_EQ(r.error().Is(ErrSensitiveDataEgress), c.error == egress) << c.name;
      // A refusal has to come before the call, not after it.
      EXPECT_TRUE(caller.seen().empty()) << c.name;
      continue;
    }
    ASSERT_TRUE(r) << r.error().Message();
    // "{{x}}" became the text "{{ y }}" and was not filled again, and the key "{{ x }}" stayed as
    // it was.
    EXPECT_EQ(
        caller.seen(),
        std::vector<std::string>{
            R"(create_issue {"title":"Hi Ada and !","{{ x }}":"{{ y }} {{ user name }}","n":3,"flag":true,"list":["Ada",2,{"k":"Ada"}]})"});
  }
  // The guards have nothing to object to here, so the missing caller is what gets reported.
  EXPECT_EQ(ExecuteTemplatedToolCall(Context::Background(), nullptr, "ok", {}, {}, "", false, "", "").error().Message(),
            "MCP tool caller is required");
}

// A stateful endpoint: a session opens with initialize (its id in the
// header) and the initialized notification; a call with an ended session
// gets 404.
struct SessionServer {
  FakeServer s;
  std::mutex mu;  // guards every field below; leaf lock
  int sessions = 0;
  std::string live;
  bool notified = false;
  std::vector<std::string> methods;

  SessionServer() {
    // The handler captures this, so the object must stay where it was built for as long as the
    // server can answer.
    s.Handle([this](const httplib::Request& req, httplib::Response& res) {
      auto body = *ParseJson(req.body);
      const std::string method = body["method"];
      std::lock_guard lk(mu);
      // Logged before any check, with the session id if one was sent, so refused requests appear
      // in the log too.
      methods.push_back(method +
                        (req.has_header("Mcp-Session-Id") ? " " + req.get_header_value("Mcp-Session-Id") : ""));
      if (method == "initialize") {
        // As the reference server: a new session is asked for without an id.
        if (req.has_header("Mcp-Session-Id")) {
          res.status = 400;
          return;
        }
        // Ids count up as "s1", "s2", so a test can tell from an id which opening it belongs to.
        live = "s" + std::to_string(++sessions);
        notified = false;
        res.set_header("Mcp-Session-Id", live);
        res.set_content(R"({"jsonrpc":"2.0","id":)" + testing::idOf(req) +
                            R"(,"result":{"protocolVersion":"2025-03-26","serverInfo":{"name":"s"}}})",
                        "application/json");
        return;
      }
      if (method == "notifications/initialized") {
        // A notification that carries another session's id does not complete the opening.
        notified = req.get_header_value("Mcp-Session-Id") == live;
        res.status = 202;
        return;
      }
      // A call that arrives before the notification is refused as well, which makes the order of
      // the opening observable.
      if (req.get_header_value("Mcp-Session-Id") != live || !notified) {
        res.status = req.has_header("Mcp-Session-Id") ? 404 : 400;
        return;
      }
      // The reply names the live session, so the result itself shows which session served the
      // call.
      res.set_content(R"({"jsonrpc":"2.0","id":)" + testing::idOf(req) +
                          R"(,"result":{"content":[{"type":"text","text":"ok )" + live + R"("}]}})",
                      "application/json");
    });
  }
  void endSession() {
    std::lock_guard lk(mu);
    // Matches no id the server hands out, so the client's next call gets a 404. The counter is
    // left alone, and the next session gets a new number.
    live = "gone";
  }
  std::vector<std::string> seen() {
    std::lock_guard lk(mu);
    return methods;
  }
};

TEST(Bridge, ASessionOpensOnFirstUseAndAgainAfterItEnded) {
  SessionServer srv;
  ServerConfig cfg;
  cfg.ID = "stateful";
  cfg.Name = "Stateful";
  cfg.Endpoint = "http://mcp.example.com:" + std::to_string(srv.s.Port()) + "/mcp";
  cfg.HomeHubLAN = cfg.AllowInsecureHTTP = true;
  auto client = NewClientWithHTTP(nullptr, std::make_shared<LoopbackClient>(), cfg);
  ASSERT_TRUE(client);
  aitools::Registry reg;
  // The configuration has no slug, so the tool's name is built from the ID.
  ASSERT_TRUE(RegisterServerTools(&reg, {tool("echo")}, std::make_shared<SessionToolCaller>(*client), cfg));
  auto echo = reg.Lookup("mcp__stateful__echo");
  ASSERT_TRUE(echo);
  auto first = echo->Execute(Context::Background(), "{}");
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(*first, R"({"content":[{"type":"text","text":"ok s1"}]})");
  ASSERT_TRUE(echo->Execute(Context::Background(), "{}"));
  srv.endSession();
  // The caller of the tool sees one successful call; the 404, the new opening and the repetition
  // happen inside it.
  auto again = echo->Execute(Context::Background(), "{}");
  ASSERT_TRUE(again) << again.error().Message();
  EXPECT_EQ(*again, R"({"content":[{"type":"text","text":"ok s2"}]})");
  // The third "tools/call s1" is the one refused after the session ended. The initialize after it
  // carries no id, which this server insists on, and the call is then repeated under s2.
  EXPECT_EQ(srv.seen(),
            (std::vector<std::string>{"initialize", "notifications/initialized s1", "tools/call s1", "tools/call s1",
                                      "tools/call s1", "initialize", "notifications/initialized s2", "tools/call s2"}));
  // A 404 again after the new session is the call's answer: one retry only.
  srv.endSession();
  srv.s.Handle([](const httplib::Request&, httplib::Response& res) { res.status = 404; });
  auto lost = echo->Execute(Context::Background(), "{}");
  ASSERT_FALSE(lost);
  // The message names initialize, not tools/call: with every request answered by 404, opening the
  // new session already fails and the call is not sent again.
  EXPECT_EQ(lost.error().Message(), "mcp [stateful] initialize: MCP endpoint or session not found (HTTP 404)");
}

TEST(Bridge, ConcurrentFirstCallsShareOneSession) {
  SessionServer srv;
  ServerConfig cfg;
  cfg.ID = "stateful";
  cfg.Name = "Stateful";
  cfg.Endpoint = "http://mcp.example.com:" + std::to_string(srv.s.Port()) + "/mcp";
  cfg.HomeHubLAN = cfg.AllowInsecureHTTP = true;
  auto client = NewClientWithHTTP(nullptr, std::make_shared<LoopbackClient>(), cfg);
  ASSERT_TRUE(client);
  SessionToolCaller caller(*client);
  std::vector<std::thread> calls;
  std::atomic<int> ok{0};
  for (int i = 0; i < 6; ++i) {
    // The threads only count successes, and the checks run in the test's own thread after the
    // joins.
    calls.emplace_back([&] { ok += caller.CallTool(Context::Background(), "echo", Json::object()).has_value(); });
  }
  for (auto& t : calls) t.join();
  EXPECT_EQ(ok, 6);
  const auto seen = srv.seen();
  // Whichever thread comes first opens the session while holding the lock; the others wait and
  // then find generation 1.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "initialize"), 1);
  // Exactly six calls, so none was refused and repeated: the lock is released only after the
  // notification has been sent.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), "tools/call s1"), 6);
}

}  // namespace
}  // namespace zz::mcpclient
