/*
 * Drives a real Client over HTTP against a local FakeServer and checks what the caller gets and
 * what the server saw. Each test installs a handler, makes calls, then swaps the handler for the
 * next situation, while s.Seen() keeps the requests in order. Request ids start at 1 for each new
 * client, so answers with a literal id depend on the order of calls; the others echo the id of the
 * request.
 */
#include "internal/mcpclient/client.h"

#include <gtest/gtest.h>

#include <set>

#include "base/text.h"
#include "internal/mcpclient/errors.h"
#include "internal/mcpclient/test_support.h"
#include "internal/mcpclient/wire.h"

using namespace zz::mcpclient;
using namespace zz::mcpclient::testing;
using namespace std::chrono_literals;

namespace {

// Planted in error bodies and messages. The tests compare whole error texts, so a single leaked
// word makes them fail.
const char* kServerWords = "SERVER-WORDS-NEVER-SHOWN";

// A client of the fake server under a name the configuration check accepts.
std::shared_ptr<Client> clientFor(const FakeServer& s, std::shared_ptr<TokenStore> tokens = nullptr, bool tls = false) {
  ServerConfig cfg;
  cfg.ID = "fake";
  cfg.Name = "Fake";
  cfg.Endpoint = std::string(tls ? "https" : "http") + "://mcp.example.com:" + std::to_string(s.Port()) + "/mcp";
  cfg.HomeHubLAN = true;
  cfg.AllowInsecureHTTP = true;
  auto c = NewClientWithHTTP(std::move(tokens), std::make_shared<LoopbackClient>(), cfg);
  // EXPECT is used because ASSERT needs a function returning void. The error text is evaluated
  // only when the check fails.
  EXPECT_TRUE(c) << c.error().Message();
  return *c;
}

// The id goes in without quotes, so it becomes a JSON number. The text is not escaped and must
// hold no quote or backslash.
std::string toolResult(const std::string& id, const std::string& text) {
  return R"({"jsonrpc":"2.0","id":)" + id + R"(,"result":{"content":[{"type":"text","text":")" + text + R"("}]}})";
}

// Answers every request with this JSON body, "{{id}}" in it replaced by
// the request's id.
FakeServer::Handler json(std::string body, int status = 200) {
  // Body and status are captured by value, because the handler runs long after this function has
  // returned.
  return [body, status](const httplib::Request& req, httplib::Response& res) {
    std::string text = body;
    for (auto at = text.find("{{id}}"); at != std::string::npos; at = text.find("{{id}}")) {
      // 6 is the length of "{{id}}". The search starts from the front again each time, so the
      // replacement must not contain the placeholder itself.
      text.replace(at, 6, idOf(req));
    }
    res.status = status;
    res.set_content(text, "application/json");
  };
}

}  // namespace

// Checks that each kind of failed answer gives its fixed reason and that the codes can be read
// from the McpError.
TEST(Client, FailuresCarryOnlyCuratedReasons) {
  FakeServer s;
  auto c = clientFor(s);
  auto ctx = zz::Context::Background();
  // 500 and 400 have no reason of their own and share the fallback text.
  const std::pair<int, const char*> statuses[] = {
      {401, "authentication rejected"},
      {403, "authentication rejected"},
      {404, "MCP endpoint or session not found"},
      {429, "rate limited"},
      {500, "upstream HTTP error"},
      {400, "upstream HTTP error"},
  };
  for (auto [status, reason] : statuses) {
    s.Handle(json(std::string(R"({"error":")") + kServerWords + "\"}", status));
    auto r = c->ListTools(ctx);
    ASSERT_FALSE(r) << status;
    // For 429 the full text is "mcp [fake] tools/list: rate limited (HTTP 429)"; "fake" is the
    // configured ID.
    EXPECT_EQ(r.error().Message(), fmt::format("mcp [fake] tools/list: {} (HTTP {})", reason, status));
    ASSERT_NE(r.error().As<McpError>(), nullptr);
    EXPECT_EQ(r.error().As<McpError>()->StatusCode, status);
  }
  const std::pair<int, const char*> codes[] = {
      {-32700, "upstream parse error"},        {-32600, "invalid JSON-RPC request"},
      {-32601, "MCP method not found"},        {-32602, "invalid MCP tool or method parameters"},
      {-32603, "upstream internal MCP error"}, {-32000, "MCP server returned JSON-RPC error"},
  };
  for (auto [code, reason] : codes) {
    // fmt halves doubled braces, so four on each side leave "{{id}}" in the text, which json()
    // then replaces with the request's id. Without a matching id the answer would be refused
    // before its error code was looked at.
    s.Handle(json(fmt::format(R"({{"jsonrpc":"2.0","id":{{{{id}}}},"error":{{"code":{},"message":"{}"}}}})", code,
                              kServerWords)));
    auto r = c->CallTool(ctx, "echo", nullptr);
    ASSERT_FALSE(r) << code;
    EXPECT_EQ(r.error().Message(), fmt::format("mcp [fake] tools/call: {} (JSON-RPC {})", reason, code));
    EXPECT_EQ(r.error().As<McpError>()->RPCCode, code);
  }
  // The envelope is valid and the id matches, but content is a string where a list is expected, so
  // only decoding the result can fail.
  s.Handle(json(R"({"jsonrpc":"2.0","id":{{id}},"result":{"content":"not a list"}})"));
  EXPECT_EQ(c->CallTool(ctx, "echo", nullptr).error().Message(),
            "mcp [fake] tools/call: malformed JSON-RPC result payload");
  // A reply to another request (or to none) is not this call's answer.
  for (const char* other : {R"({"jsonrpc":"2.0","id":999999,"result":{"content":[{"type":"text","text":"x"}]}})",
                            R"({"jsonrpc":"2.0","result":{"content":[{"type":"text","text":"x"}]}})"}) {
    // Both bodies hold a good result, so nothing but the id can be the reason for refusal. This
    // client has made 13 calls by now, far from 999999.
    s.Handle(json(other));
    EXPECT_EQ(c->CallTool(ctx, "echo", nullptr).error().Message(),
              "mcp [fake] tools/call: JSON-RPC response id does not match the request");
  }
  // Not JSON at all, so it fails in decoding, before any id is compared.
  s.Handle(json(kServerWords));
  EXPECT_EQ(c->ListTools(ctx).error().Message(), "mcp [fake] tools/list: invalid JSON-RPC response");
}

// Checks the body limit to the byte, then the three ways a context can end a call: while the body
// is read, before any answer, and before the call starts.
TEST(Client, BoundsTheBodyAndTheExchange) {
  FakeServer s;
  auto c = clientFor(s);
  auto bg = zz::Context::Background();
  // A result whose whole body is exactly the limit, then one byte more.
  std::string exact = toolResult("1", "");
  // The answer with empty text gives the size of the envelope, and each 'x' adds exactly one byte,
  // so padding with the difference lands on the limit. The literal id 1 fits because this is the
  // client's first call.
  std::string pad(kMaxBodyBytes - exact.size(), 'x');
  exact = toolResult("1", pad);
  ASSERT_EQ(exact.size(), kMaxBodyBytes);
  s.Handle(json(exact));
  auto ok = c->CallTool(bg, "echo", nullptr);
  ASSERT_TRUE(ok) << ok.error().Message();
  EXPECT_EQ(ok->Content.at(0).Text.size(), pad.size());
  // This is the second call, yet the body still says id 1. That does not matter: the size is
  // checked before the answer is decoded.
  s.Handle(json(toolResult("1", pad + "x")));
  auto big = c->CallTool(bg, "echo", nullptr);
  ASSERT_FALSE(big);
  EXPECT_EQ(big.error().Message(), "mcp [fake] tools/call: response exceeded 4 MiB limit");
  EXPECT_TRUE(big.error().Is(ErrResponseTooLarge));

  // An event stream that never ends runs into the deadline while it is read.
  s.Handle([&s](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/event-stream", [&s](size_t, httplib::DataSink& sink) {
      // An event stream comment of 8 bytes, which carries no message. It gets the success status
      // and a first chunk to the client before the silence.
      if (!sink.write(": open\n\n", 8)) return false;
      // Holds the stream open for up to 200 times 10 ms, 2 seconds, well past the 400 ms deadline
      // below, but gives up early when the server stops or the client has gone.
      for (int i = 0; i < 200 && !s.Stopping() && sink.is_writable(); ++i) std::this_thread::sleep_for(10ms);
      return false;
    });
  });
  auto [short1, cancel1] = zz::Context::WithTimeout(bg, 400ms);
  auto open = c->ListTools(short1);
  ASSERT_FALSE(open);
  // Not "request timed out": the success status had already arrived, so callRPC reports a failure
  // of reading.
  EXPECT_EQ(open.error().Message(), "mcp [fake] tools/list: response stream read failure");

  // No answer at all: the request times out.
  s.Handle([&s](const httplib::Request&, httplib::Response& res) {
    // Here not even a status is sent within the 300 ms, so the same kind of deadline is reported
    // as a timeout.
    for (int i = 0; i < 200 && !s.Stopping(); ++i) std::this_thread::sleep_for(10ms);
    res.set_content("{}", "application/json");
  });
  auto [short2, cancel2] = zz::Context::WithTimeout(bg, 300ms);
  auto silent = c->ListTools(short2);
  ASSERT_FALSE(silent);
  EXPECT_EQ(silent.error().Message(), "mcp [fake] tools/list: request timed out");
  EXPECT_TRUE(silent.error().Is(zz::ErrDeadlineExceeded));
  auto [cancelled, cancel3] = zz::Context::WithCancel(bg);
  // Cancelled before the call is made, so the result does not depend on timing.
  cancel3();
  EXPECT_EQ(c->ListTools(cancelled).error().Message(), "mcp [fake] tools/list: request canceled");
}

// Checks which Mcp-Session-Id values are kept, and that a kept one is sent with the next request
// while a rejected one is not.
TEST(Client, KeepsOnlyAcceptableSessionHeaders) {
  FakeServer s;
  auto bg = zz::Context::Background();
  struct Case {
    std::string header;
    bool kept;
  };
  // 256 and 257 bytes sit on either side of the limit. "two words" fails because of the space
  // inside, while the blanks around " sess-1 " are trimmed. The empty case sends no header.
  const Case cases[] = {
      {" sess-1 ", true}, {std::string(256, 'v'), true}, {std::string(257, 'v'), false}, {"two words", false},
      {"", false},
  };
  for (const auto& k : cases) {
    // A new client for each case starts with no session and with id 1, which the literal ids 1 and
    // 2 in the answers rely on.
    auto c = clientFor(s);
    // Captures k by reference, which holds because the handler is replaced below before the loop
    // moves on.
    s.Handle([&](const httplib::Request&, httplib::Response& res) {
      if (!k.header.empty()) res.set_header("Mcp-Session-Id", k.header);
      res.set_content(
          R"({"jsonrpc":"2.0","id":1,"result":{"protocolVersion":"2025-03-26","serverInfo":{"name":"fake"},"sessionId":"from-body"}})",
          "application/json");
    });
    auto init = c->Initialize(bg);
    ASSERT_TRUE(init) << init.error().Message();
    std::string want = k.kept ? std::string(zz::base::TrimSpace(k.header)) : "";
    EXPECT_EQ(c->SessionID(), want);
    // With the header rejected, the result still shows the id from the body, but the client does
    // not adopt it: SessionID() stays empty.
    EXPECT_EQ(init->SessionID, k.kept ? want : "from-body");
    EXPECT_EQ(init->Info.Name, "fake");
    s.Handle(json(R"({"jsonrpc":"2.0","id":2,"result":{"tools":[]}})"));
    ASSERT_TRUE(c->ListTools(bg));
    auto last = s.Seen().back();
    EXPECT_EQ(last.HasHeader("Mcp-Session-Id"), k.kept);
    if (k.kept) {
      EXPECT_EQ(last.Header("Mcp-Session-Id"), want);
    }
  }
  // The server is shared by all cases, so the front entry is the initialize request of the first
  // one.
  auto first = s.Seen().front();
  EXPECT_EQ(first.Header("Content-Type"), "application/json");
  EXPECT_EQ(first.Header("Accept"), "application/json, text/event-stream");
  // Comparing parsed JSON makes the order of the keys irrelevant.
  EXPECT_EQ(zz::Json::parse(first.body),
            zz::Json::parse(R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-03-26",)"
                            R"("capabilities":{},"clientInfo":{"name":"zariva-zedizedu","version":"1.0.0"}}})"));
}

// Checks that a blank tool name never reaches the server, that ids stay unique across threads, and
// how absent arguments and results are treated.
TEST(Client, RequestIdsAreDistinctAndCallsNeedAName) {
  FakeServer s;
  auto c = clientFor(s);
  auto bg = zz::Context::Background();
  // Refused before an id is drawn, which is why the ids below can still start at 1.
  auto blank = c->CallTool(bg, " \t ", {{"x", 1}});
  ASSERT_FALSE(blank);
  EXPECT_EQ(blank.error().Message(), "mcp [fake] tools/call: tool name is required");
  EXPECT_TRUE(s.Seen().empty());

  s.Handle([](const httplib::Request& req, httplib::Response& res) {
    res.set_content(toolResult(idOf(req), "ok"), "application/json");
  });
  std::vector<std::thread> threads;
  // 8 threads with 5 calls each make 40 requests on one shared client.
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 5; ++i) EXPECT_TRUE(c->CallTool(bg, "echo", {{"message", "hi"}}));
    });
  }
  for (auto& t : threads) t.join();
  std::set<long long> ids;
  for (const auto& r : s.Seen()) {
    auto body = zz::Json::parse(r.body);
    ids.insert(body["id"].get<long long>());
    EXPECT_EQ(body["params"], zz::Json::parse(R"({"name":"echo","arguments":{"message":"hi"}})"));
  }
  // 40 distinct values with lowest 1 and highest 40 leave room for no gap and no repeat.
  EXPECT_EQ(ids.size(), 40u);
  EXPECT_EQ(*ids.begin(), 1);
  EXPECT_EQ(*ids.rbegin(), 40);

  // Absent arguments travel as an empty object; an envelope with neither
  // result nor error is an empty success.
  s.Handle(json(R"({"jsonrpc":"2.0","id":{{id}}})"));
  auto empty = c->CallTool(bg, " echo ", nullptr);
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_TRUE(empty->Content.empty());
  EXPECT_EQ(zz::Json::parse(s.Seen().back().body)["params"], zz::Json::parse(R"({"name":"echo","arguments":{}})"));
  // An answer without a result gives an empty page with a blank cursor, so the listing ends after
  // one request.
  EXPECT_TRUE(c->ListTools(bg)->empty());
  EXPECT_TRUE(c->Initialize(bg));
}

// Checks the page limit, the cursor handling and that a listing that breaks off does not touch the
// cache.
TEST(Client, PagesToolListsAndCachesOnlyWholeLists) {
  FakeServer s;
  auto c = clientFor(s);
  auto bg = zz::Context::Background();
  // Atomic because the test sets it while the server's thread reads it. 0 means no failure, so
  // page 0 cannot be chosen.
  std::atomic<int> failAt{0};
  // Page n names cursor " p<n+1> " (with blanks) and holds one tool; there
  // is always a next page.
  s.Handle([&](const httplib::Request& req, httplib::Response& res) {
    auto body = zz::Json::parse(req.body);
    std::string cursor = body["params"].value("cursor", "p0");
    // "p3" gives 3. This also checks the trimming: an untrimmed " p1 " would leave "p1 ", which
    // stoi refuses by throwing.
    int n = std::stoi(cursor.substr(1));
    if (failAt && n == failAt) {
      res.status = 500;
      return;
    }
    // Even pages are marked read-only in the annotations, which the checks on ReadOnlyHint below
    // look for.
    zz::Json tool = {{"name", "t" + std::to_string(n)}, {"annotations", {{"readOnlyHint", n % 2 == 0}}}};
    zz::Json page = {{"jsonrpc", "2.0"},
                     {"id", body["id"]},
                     {"result", {{"tools", {tool}}, {"nextCursor", " p" + std::to_string(n + 1) + " "}}}};
    // Sets the type header; the body is then replaced by the event framing. The odd case and the
    // charset parameter check that the type is still recognised as an event stream.
    res.set_content(page.dump(), "Text/Event-Stream; charset=utf-8");
    res.body = "event: message\ndata: " + page.dump() + "\n\n";
  });
  auto tools = c->ListTools(bg);
  ASSERT_TRUE(tools) << tools.error().Message();
  ASSERT_EQ(tools->size(), 5u);  // the sixth page is never asked for
  EXPECT_EQ((*tools)[4].Name, "t4");
  EXPECT_TRUE((*tools)[0].ReadOnlyHint);
  EXPECT_FALSE((*tools)[1].ReadOnlyHint);
  EXPECT_EQ(c->CachedTools().size(), 5u);
  auto seen = s.Seen();
  ASSERT_EQ(seen.size(), 5u);
  // The first request has no cursor key at all, rather than an empty one.
  EXPECT_EQ(zz::Json::parse(seen[0].body)["params"], zz::Json::object());
  EXPECT_EQ(zz::Json::parse(seen[1].body)["params"], zz::Json::parse(R"({"cursor":"p1"})"));

  // Pages 0 to 2 still succeed and page 3 answers 500, so the three tools already fetched have to
  // be thrown away.
  failAt = 3;
  auto failed = c->ListTools(bg);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "mcp [fake] tools/list: upstream HTTP error (HTTP 500)");
  EXPECT_EQ(c->CachedTools().size(), 5u);  // the earlier whole list stays
  // This client has no token store, so disconnecting just clears the memory state and succeeds.
  EXPECT_TRUE(c->Disconnect());
  EXPECT_TRUE(c->CachedTools().empty());
}
