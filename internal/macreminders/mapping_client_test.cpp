#include "internal/macreminders/mapping_client.h"

#include <gtest/gtest.h>

#include "platform/loopback_server.h"
#include "tests/support/fake_gateway.h"
#include "tests/support/fake_model_server.h"

using namespace zz;
using namespace zz::macreminders;
using zz::testing::FakeGateway;
using zz::testing::FakeModelServer;
using zz::testing::FakeReply;

namespace {

const Context kCtx = Context::Background();
constexpr const char* kGet = "/v1/tasks/reminder-mappings/bulk-get";
constexpr const char* kUpdate = "/v1/tasks/reminder-mappings/bulk-update";

// The lambda owns a copy of k, so the returned function outlives the argument.
std::function<std::string()> key(std::string k) {
  return [k] { return k; };
}

// An HTTP client that sends nothing and remembers the one request asked of it.
struct RecordingHTTP : platform::HttpClient {
  // Overwritten by each call, so it is meaningful only once calls is above 0.
  platform::HttpRequest last;
  int calls = 0;
  Result<platform::HttpResponse> Do(const Context&, const platform::HttpRequest& req) override {
    last = req;
    ++calls;
    // Enough for either method to succeed: BulkGet finds an empty list, and BulkUpdate finds no
    // "results" and gives an empty list as well.
    return platform::HttpResponse{200, {}, R"({"mappings":[]})", req.url, false};
  }
};

// Member order matters: gateway and client are both initialised from server, so server must be
// declared first, and it is destroyed last.
struct MappingClient : ::testing::Test {
  FakeModelServer server;
  FakeGateway gateway{server};
  std::shared_ptr<httpMappingClient> client = NewHTTPMappingClient(server.BaseURL(), key("zrv_k"), nullptr);
};

}  // namespace

TEST_F(MappingClient, RegistersThenReadsPairsWithVersions) {
  // Expected version 0 matches a pair the registry has never seen, and accepting it yields version
  // 1.
  auto first = client->BulkUpdate(kCtx, {{"g1", "a1", 0}, {"g2", "a2", 0}});
  ASSERT_TRUE(first) << first.error().Message();
  ASSERT_EQ(first->size(), 2u);
  EXPECT_EQ((*first)[0].Status, "ok");
  EXPECT_EQ((*first)[0].Version, 1);
  // g1 now stands at version 1, so expecting 0 conflicts. The answer carries the values held, 1
  // and "a1", not the "other" just asked for.
  auto again = client->BulkUpdate(kCtx, {{"g1", "other", 0}});
  ASSERT_TRUE(again);
  EXPECT_EQ((*again)[0].Status, "conflict");
  EXPECT_EQ((*again)[0].Version, 1);
  EXPECT_EQ((*again)[0].AppleReminderID, "a1");

  // Three ids give two records: "missing" is left out, so g1, third in the request, is at index 1
  // of the reply.
  auto got = client->BulkGet(kCtx, {"g2", "missing", "g1"});
  ASSERT_TRUE(got) << got.error().Message();
  ASSERT_EQ(got->size(), 2u);
  EXPECT_EQ((*got)[0].GoogleTaskID, "g2");
  EXPECT_EQ((*got)[0].AppleReminderID, "a2");
  // Still 1, as the refused update did not raise it.
  EXPECT_EQ((*got)[1].Version, 1);

  auto sent = server.Requests(kGet);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].body, R"({"googleTaskIds":["g2","missing","g1"]})");
  EXPECT_EQ(sent[0].Header("Content-Type").value_or(""), "application/json");
  EXPECT_EQ(sent[0].Header("Authorization").value_or(""), "Bearer zrv_k");
  // Index 1 is the second, conflicting update. The literal comparison also pins the key order,
  // which is that of to_json and not alphabetical.
  EXPECT_EQ(server.Requests(kUpdate)[1].body,
            R"({"mappings":[{"googleTaskId":"g1","appleReminderId":"other","expectedVersion":0}]})");
}

TEST(MappingClientLocal, EmptyListsSendNothingAndNeedNoGatewayOrKey) {
  auto http = std::make_shared<RecordingHTTP>();
  // With no address and no token function, reaching do_ would fail, so success shows that the
  // empty list returned earlier.
  auto bare = NewHTTPMappingClient("", nullptr, http);
  auto got = bare->BulkGet(kCtx, {});
  ASSERT_TRUE(got);
  EXPECT_TRUE(got->empty());
  auto updated = bare->BulkUpdate(kCtx, {});
  ASSERT_TRUE(updated);
  EXPECT_TRUE(updated->empty());
  EXPECT_EQ(http->calls, 0);
}

TEST(MappingClientLocal, TheAddressIsCheckedBeforeTheKeyAndNothingIsSent) {
  auto http = std::make_shared<RecordingHTTP>();
  // Counts how often the client asks for the key; the empty string it gets back counts as no key.
  int asked = 0;
  auto counted = [&] {
    ++asked;
    return std::string();
  };
  EXPECT_EQ(NewHTTPMappingClient("", counted, http)->BulkGet(kCtx, {"g"}).error().Message(),
            "task mapping gateway: no gateway URL configured");
  // A missing address ends the call before the key is asked for.
  EXPECT_EQ(asked, 0);
  const std::string noKey = "task mapping gateway: no Zedizedu API token available (connect Zedizedu AI first)";
  EXPECT_EQ(NewHTTPMappingClient("https://gw.example", counted, http)->BulkUpdate(kCtx, {{"g", "a", 0}}).error().Message(),
            noKey);
  EXPECT_EQ(NewHTTPMappingClient("https://gw.example", nullptr, http)->BulkGet(kCtx, {"g"}).error().Message(), noKey);
  // Only the second client adds to the count: the first stopped at the address, and the third has
  // no function to call.
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(http->calls, 0);
}

TEST(MappingClientLocal, TheBaseIsJoinedWithoutASeparatorAndNoRedirectIsFollowed) {
  auto http = std::make_shared<RecordingHTTP>();
  // The slash at the end of the base and the spaces around the key are deliberate: both must reach
  // the request unchanged, giving "//v1" in the URL and two spaces after "Bearer".
  ASSERT_TRUE(NewHTTPMappingClient("https://gw.example/", key(" zrv_k "), http)->BulkGet(kCtx, {"g"}));
  EXPECT_EQ(http->last.url, "https://gw.example//v1/tasks/reminder-mappings/bulk-get");
  EXPECT_EQ(http->last.method, "POST");
  // The key as the operation gives it, untrimmed.
  EXPECT_EQ(http->last.headers,
            (platform::Headers{{"Content-Type", "application/json"}, {"Authorization", "Bearer  zrv_k "}}));
  EXPECT_EQ(http->last.maxRedirects, 0);
  EXPECT_EQ(http->last.maxResponseBytes, 1u << 20);
}

TEST_F(MappingClient, RepliesOtherThan200AndUnreadableBodiesFail) {
  struct Case {
    FakeReply reply;
    std::string want;
  } cases[] = {
      {FakeReply::Status(201, R"({"mappings":[]})"), R"(task mapping gateway returned HTTP 201: {"mappings":[]})"},
      {FakeReply::Status(204, ""), "task mapping gateway returned HTTP 204: "},
      {FakeReply::Status(500, "boom\x01\nzrv_secretkey"), "task mapping gateway returned HTTP 500: boom"},
      {FakeReply::Status(200, ""), "task mapping gateway: failed to parse response: "},
      {FakeReply::Status(200, R"({"mappings":"x"})"), "task mapping gateway: failed to parse response: "},
  };
  // Each reply is scripted just before its call. The last two cases fail at different steps,
  // parsing the text and converting the list, yet share one prefix.
  for (const auto& c : cases) {
    server.Script(kGet, {c.reply});
    auto got = client->BulkGet(kCtx, {"g"});
    ASSERT_FALSE(got) << c.want;
    // Only the start is compared, because the parser's or sanitizer's own output follows it.
    EXPECT_EQ(got.error().Message().substr(0, c.want.size()), c.want);
    EXPECT_EQ(got.error().Message().find("zrv_secretkey"), std::string::npos) << got.error().Message();
  }
  // An error body is echoed in part only.
  server.Script(kGet, {FakeReply::Status(502, std::string(4000, 'x'))});
  // 4000 bytes are cut to 512; with the 40 characters of "task mapping gateway returned HTTP 502:
  // " that is about 552, well under the limit.
  EXPECT_LT(client->BulkGet(kCtx, {"g"}).error().Message().size(), 1000u);

  // A null list is a success with no records, and the unknown key beside it is ignored.
  server.Script(kGet, {FakeReply::Status(200, R"({"mappings":null,"other":1})")});
  auto none = client->BulkGet(kCtx, {"g"});
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());
}

TEST(MappingClientLocal, AnUnreachableGatewayIsReportedAsSuch) {
  // A port nothing listens on: bind one, then close it.
  int port = 0;
  {
    auto s = platform::LoopbackServer::Listen(0, "/", [](const platform::LoopbackRequest&) {
      return platform::LoopbackReply{};
    });
    ASSERT_TRUE(s);
    // Copied out because the server ends with this block, which frees the port before the client
    // tries it.
    port = (*s)->Port();
  }
  auto c = NewHTTPMappingClient("http://127.0.0.1:" + std::to_string(port), key("zrv_k"), nullptr);
  auto got = c->BulkUpdate(kCtx, {{"g", "a", 0}});
  ASSERT_FALSE(got);
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(got.error().Message().rfind("task mapping gateway unreachable: ", 0), 0u) << got.error().Message();
}

TEST(MappingClientLocal, ARedirectElsewhereDoesNotTakeTheKeyAlong) {
  // Declared before the redirector, whose handler refers to it, so it outlives that handler.
  FakeModelServer elsewhere("127.0.0.2");
  auto redirector = platform::LoopbackServer::Listen(0, kGet, [&](const platform::LoopbackRequest&) {
    platform::LoopbackReply r;
    // 307 asks the client to repeat the same POST at the new address, the case in which a followed
    // redirect would carry body and headers along.
    r.status = 307;
    r.headers = {{"Location", elsewhere.BaseURL() + kGet}};
    return r;
  });
  ASSERT_TRUE(redirector);
  auto c = NewHTTPMappingClient("http://127.0.0.1:" + std::to_string((*redirector)->Port()), key("zrv_k"), nullptr);
  auto got = c->BulkGet(kCtx, {"g"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Message().rfind("task mapping gateway returned HTTP 307", 0), 0u) << got.error().Message();
  // The 307 error alone would not prove that nothing was sent on; the empty request log does.
  EXPECT_TRUE(elsewhere.Requests().empty());
}
