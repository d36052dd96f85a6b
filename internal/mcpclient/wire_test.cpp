/*
 * Tests the path of an answer: bytes gathered in a BoundedBody, payloads cut from an event stream,
 * an envelope chosen by request id, and its result decoded into a record. Payload splitting and
 * the size limit are tested on their own. The other tests call decodeRPCResponse and then Decode,
 * because a bad envelope fails in the first and a result of the wrong shape in the second.
 */
#include "internal/mcpclient/wire.h"

#include <gtest/gtest.h>

using namespace zz::mcpclient;

namespace {

// The result of Append is dropped, as the texts passed here are far below the limit.
BoundedBody bodyOf(std::string_view text) {
  BoundedBody b;
  b.Append(text);
  return b;
}

}  // namespace

TEST(SSE, ExtractsDataPayloads) {
  // The first event has two data lines, joined by a line feed whatever the line endings were. The
  // retry event has no data and yields nothing, while a bare "data:" yields an empty payload. One
  // blank after the colon is removed, so a second one stays. "Data:" is skipped because field
  // names are case-sensitive, and the last event is delivered although no blank line ends it.
  const std::string body =
      ": comment\r\n"
      "event: message\r\n"
      "id: 7\r\n"
      "data: {\"a\":\r\n"
      "data:1}\r\n"
      "\r\n"
      "retry: 10\n"
      "\n\n"
      "data:\n"
      "\n"
      "data:  two blanks\n"
      "Data: not data\n"
      "data: last, unterminated";
  // Payloads may point into body or into joined, so both must outlive them. A deque keeps earlier
  // strings in place as more are added.
  std::deque<std::string> joined;
  EXPECT_EQ(extractSSEDataPayloads(body, joined),
            (std::vector<std::string_view>{"{\"a\":\n1}", "", " two blanks\nlast, unterminated"}));
  EXPECT_TRUE(extractSSEDataPayloads(": only\nevent: x\n\n", joined).empty());
}

TEST(DecodeRPCResponse, FindsTheAnswer) {
  // For a failing case text is unused; for a decoded error it is empty, as there is no content. A
  // code of 0 stands for no error object.
  struct Case {
    const char* what;
    const char* contentType;
    std::string body;
    const char* err;     // nullptr: decoded
    const char* text;    // the first content block's text of the chosen answer
    long long code = 0;  // the chosen answer's error code
  };
  // The json must hold no line feed, or its later lines would lack the "data:" prefix and be
  // ignored.
  auto frame = [](const std::string& json) { return "event: message\ndata: " + json + "\n\n"; };
  auto result = [](int id, const char* text) {
    return "{\"jsonrpc\":\"2.0\",\"id\":" + std::to_string(id) + R"(,"result":{"content":[{"type":"text","text":")" +
           text + "\"}]}}";
  };
  // Names no id, result or error key, so it is skipped without being parsed.
  const std::string notify = R"({"jsonrpc":"2.0","method":"notifications/progress","params":{}})";
  // Every case asks for id 3. In the first, 9 is noted as a foreign reply, 3 returns at once and 8
  // is not looked at. In the error case, 9 is noted too, but the error without an id becomes the
  // candidate and wins over the mismatch. A result without an id can be no candidate and counts as
  // foreign. The escaped key is parsed because a backslash alone is enough to rule out skipping
  // the payload.
  const std::vector<Case> cases = {
      {"matching id wins after others", "text/event-stream",
       frame(notify) + frame(result(9, "other")) + frame(result(3, "mine")) + frame(result(8, "later")), nullptr,
       "mine"},
      {"answers to other requests are refused", "text/event-stream",
       frame(result(9, "first")) + frame(result(8, "last")) + frame(notify),
       "JSON-RPC response id does not match the request", ""},
      {"a result without an id is refused", "text/event-stream",
       frame(R"({"jsonrpc":"2.0","result":{"content":[{"type":"text","text":"x"}]}})"),
       "JSON-RPC response id does not match the request", ""},
      {"an error frame counts", "text/event-stream",
       frame(result(9, "x")) + frame(R"({"jsonrpc":"2.0","error":{"code":-32603,"message":"boom"}})"), nullptr, "",
       -32603},
      {"undecodable frames skipped", "text/event-stream", frame("not json") + frame("[1,2]") + frame(result(3, "ok")),
       nullptr, "ok"},
      {"an escaped key still counts", "text/event-stream",
       frame(result(9, "x")) + frame(R"({"\u0069d":3,"result":{"content":[{"type":"text","text":"escaped"}]}})"),
       nullptr, "escaped"},
      {"two data lines joined", "text/event-stream",
       "data: {\"jsonrpc\":\"2.0\",\"id\":3,\ndata: "
       "\"result\":{\"content\":[{\"type\":\"text\",\"text\":\"split\"}]}}\n\n",
       nullptr, "split"},
      {"comments only", "text/event-stream", ": ping\n\n: ping\n\n", "no JSON-RPC response frame in SSE stream", ""},
      {"event lines only", "text/event-stream", "event: message\nid: 1\n\n", "no JSON-RPC response frame in SSE stream",
       ""},
      {"notifications only", "text/event-stream", frame(notify), "no JSON-RPC response frame in SSE stream", ""},
      {"content type in any case with parameters", "Text/Event-Stream; charset=utf-8", frame(result(3, "sse")), nullptr,
       "sse"},
      {"missing content type is JSON", "", result(3, "json"), nullptr, "json"},
      {"plain JSON with the wrong id", "application/json", result(42, "accepted"),
       "JSON-RPC response id does not match the request", ""},
      {"plain JSON without an id", "application/json", R"({"jsonrpc":"2.0","result":{}})",
       "JSON-RPC response id does not match the request", ""},
      {"plain JSON error without an id", "application/json",
       R"({"jsonrpc":"2.0","id":null,"error":{"code":-32700,"message":"parse error"}})", nullptr, "", -32700},
      {"empty body", "application/json", "", "invalid JSON-RPC response", ""},
      {"batch array", "application/json", "[" + result(3, "a") + "]", "invalid JSON-RPC response", ""},
      {"string id", "application/json", R"({"id":"3","result":{}})", "invalid JSON-RPC response", ""},
      {"SSE body read as JSON", "application/json", frame(result(3, "x")), "invalid JSON-RPC response", ""},
  };
  for (const auto& c : cases) {
    BoundedBody body;
    body.Append(c.body);
    auto r = decodeRPCResponse(c.contentType, body, 3);
    if (c.err) {
      ASSERT_FALSE(r) << c.what;
      EXPECT_EQ(r.error().Message(), c.err) << c.what;
      continue;
    }
    ASSERT_TRUE(r) << c.what << ": " << r.error().Message();
    EXPECT_EQ(r->ErrorCode().value_or(0), c.code) << c.what;
    // An error answer has no result, so Decode succeeds and leaves the record empty.
    CallToolResult out;
    ASSERT_TRUE(r->Decode(out)) << c.what;
    EXPECT_EQ(out.Content.empty() ? "" : out.Content[0].Text, c.text) << c.what;
  }
}

TEST(BoundedBody, KeepsUpToTheLimit) {
  BoundedBody b;
  std::string mib(1 << 20, 'x');
  // Four pieces of 1 MiB fill the limit exactly, which is still allowed. Capacity goes from 1 to 2
  // to 4 MiB, and the fourth piece fits without growing.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(b.Append(mib));
  EXPECT_FALSE(b.TooLarge());
  EXPECT_EQ(b.View().size(), kMaxBodyBytes);
  // Nothing is left of the limit, but an empty piece does not exceed it.
  EXPECT_TRUE(b.Append(""));
  EXPECT_FALSE(b.Append("y"));
  EXPECT_TRUE(b.TooLarge());
  // Once over the limit the body stays so, and even an empty piece is refused.
  EXPECT_FALSE(b.Append(""));
  BoundedBody trickle;
  // Takes the single-byte branch of Append; the first byte reserves 4096 bytes, which hold the
  // rest.
  for (char c : std::string("{\"id\":1}")) EXPECT_TRUE(trickle.Append(std::string_view(&c, 1)));
  EXPECT_EQ(trickle.View(), "{\"id\":1}");
}

TEST(DecodeRPCResponse, DecodesRecordsStrictly) {
  std::string tools = R"({"jsonrpc":"2.0","id":1,"result":{"tools":[
      {"name":"a","inputSchema":{"type":"object","properties":{}},"annotations":{"readOnlyHint":true,"openWorldHint":false}},
      {"name":"b","description":"B","readOnlyHint":true,"extra":[1]},
      null],"nextCursor":" next "}})";
  // The body is a temporary, gone before Decode runs, so the answer must stand without it.
  auto r = decodeRPCResponse("application/json", bodyOf(tools), 1);
  ASSERT_TRUE(r);
  ToolsPage page;
  ASSERT_TRUE(r->Decode(page));
  // The null item counts as a tool with empty fields, and the unknown member "extra" is ignored.
  ASSERT_EQ(page.Tools.size(), 3u);
  EXPECT_EQ(page.Tools[0].InputSchema, R"({"type":"object","properties":{}})");
  EXPECT_TRUE(page.Tools[0].Annotations.ReadOnlyHint);
  EXPECT_EQ(page.Tools[0].Annotations.OpenWorldHint, false);
  // A hint the server did not send stays unset, distinct from one sent as false.
  EXPECT_FALSE(page.Tools[0].Annotations.DestructiveHint.has_value());
  EXPECT_EQ(page.Tools[1].Description, "B");
  EXPECT_TRUE(page.Tools[1].ReadOnlyHint);
  // The cursor is kept exactly as sent, blanks included.
  EXPECT_EQ(page.NextCursor, " next ");

  // The envelopes are valid and carry the right id, so decodeRPCResponse accepts them; the wrong
  // type inside the result shows up only in Decode.
  for (std::string bad : {R"({"id":1,"result":{"tools":[{"name":5}]}})", R"({"id":1,"result":{"tools":{}}})",
                          R"({"id":1,"result":[]})", R"({"id":1,"result":{"tools":[],"nextCursor":1}})"}) {
    auto b = decodeRPCResponse("application/json", bodyOf(bad), 1);
    ASSERT_TRUE(b) << bad;
    ToolsPage p;
    auto d = b->Decode(p);
    ASSERT_FALSE(d) << bad;
    EXPECT_EQ(d.error().Message(), "malformed JSON-RPC result payload");
  }

  // Neither result nor error: an empty record, no error.
  std::string empty = R"({"jsonrpc":"2.0","id":1})";
  // The matching id alone makes this the answer.
  auto e = decodeRPCResponse("application/json", bodyOf(empty), 1);
  ASSERT_TRUE(e);
  EXPECT_FALSE(e->HasResult());
  EXPECT_FALSE(e->ErrorCode());
  InitializeResult init;
  EXPECT_TRUE(e->Decode(init));
  EXPECT_EQ(init.ProtocolVersion, "");
}
