/*
 * Drives the monday.com Service through the ConnectorTest fixture: seeded accounts and boards, or
 * scripted answers, stand for monday.com, while requests() and lookup() show what was sent and
 * what was stored. Tests that need a credential call connect() first, and that sends a
 * verification request of its own. A test that then wants its own request at index 0 has to reset
 * the fake and seed it again. Expected error texts are compared whole, so a changed prefix fails
 * as well.
 */
#include "internal/synchub/connectors/monday/monday.h"

#include <gtest/gtest.h>

#include "base/text.h"
#include "internal/synchub/connectors/testing/connector_test.h"

namespace zz::synchub::connectors::monday {
namespace {

// The static keeps the returned reference valid for the whole run.
const Context& bg() {
  static const Context c = Context::Background();
  return c;
}

constexpr const char* kToken = "eyJhbGciOiJIUzI1NiJ9.monday-secret-token.5c1d";
// Passed to the Service explicitly, so the tests don't depend on the build setting behind
// DefaultEndpoint. The host and path assertions below expect exactly its two parts.
const std::string kEndpoint = "https://api.monday.com/v2";

// Columns are Json values rather than strings so that a column's text can also be null, as it is
// for item 2 below.
Json item(const char* id, const char* name, const char* state, std::vector<Json> columns) {
  Json cols = Json::array();
  for (auto& t : columns) cols.push_back({{"text", t}});
  return {{"id", id}, {"name", name}, {"state", state}, {"column_values", cols}};
}

class MondayTest : public testing::ConnectorTest {
 protected:
  // Deleting first makes each test start unconnected, and it requires that deleting a missing
  // entry succeeds. The padded name and email give Connect something to trim.
  void SetUp() override {
    ConnectorTest::SetUp();
    Secret(kToken);
    ASSERT_TRUE(store_->Delete());
    seedMonday({{"name", " Mo Day "}, {"email", " mo@example.com "}});
  }
  // Status is read before the base TearDown, so its account fields reach Saw even from tests that
  // never call Status themselves.
  void TearDown() override {
    auto s = service_.Status();
    Saw(s.AccountName + " " + s.Email);
    ConnectorTest::TearDown();
  }
  // Board 123 has one item per completion case: item 1 is active but has a column " Done ", item 2
  // has the state "done" and a null column, item 3 has neither. Board 456 is there for the empty
  // list. Only the profile differs between tests.
  static void seedMonday(Json me) {
    seed({{"monday",
           {{"token", kToken},
            {"me", std::move(me)},
            {"boards", Json::array({{{"id", "123"},
                                     {"name", "Launch"},
                                     {"items", Json::array({item("1", "  Write brief ", "active", {" Done ", "x"}),
                                                            item("2", "Book venue", "done", {nullptr}),
                                                            item("3", "Print flyers", "active", {"Working on it"})})}},
                                    {{"id", "456"}, {"name", "Ops"}, {"items", Json::array()}}})}}}});
  }
  // A failed ASSERT here leaves only this helper; the calling test runs on.
  void connect() {
    auto c = service_.Connect(bg(), kToken);
    ASSERT_TRUE(c) << c.error().Message();
  }

  // Declared before service_, which takes it in its initializer: members are initialized in
  // declaration order. Both initializers run at construction, before SetUp.
  std::shared_ptr<KeyringCredentialStore> store_ = std::make_shared<KeyringCredentialStore>(secrets());
  Service service_{store_, client(), kEndpoint};
};

TEST_F(MondayTest, ConnectStoresTheTrimmedTokenAndProfile) {
  // The padding must be gone from the result, the stored entry and the Authorization header alike.
  auto c = service_.Connect(bg(), std::string("  ") + kToken + "\n");
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(c->APIToken, kToken);
  EXPECT_EQ(c->AccountName, "Mo Day");
  EXPECT_EQ(c->Email, "mo@example.com");
  EXPECT_EQ(Json::parse(lookup(kCredentialService)),
            Json({{"apiToken", kToken}, {"accountName", "Mo Day"}, {"email", "mo@example.com"}}));
  const auto req = requests().at(0);
  EXPECT_EQ(req["method"], "POST");
  EXPECT_EQ(req["host"], "api.monday.com");
  EXPECT_EQ(req["path"], "/v2");
  EXPECT_EQ(req["headers"]["authorization"], kToken) << "the bare token";
  EXPECT_EQ(req["headers"]["content-type"], "application/json");
  EXPECT_EQ(req["headers"]["accept"], "application/json");
  // An exact match, so a query without variables must not carry a "variables" key.
  EXPECT_EQ(req["body"], Json({{"query", "query { me { name email } }"}}));
  auto s = service_.Status();
  EXPECT_TRUE(s.Connected);
  EXPECT_EQ(s.AccountName, "Mo Day");
}

TEST_F(MondayTest, ProfilesWithoutANameOrWithNothing) {
  // A missing name alone is no failure: the email is enough, and accountName is then left out of
  // the stored JSON.
  seedMonday({{"email", "mo@example.com"}});
  auto c = service_.Connect(bg(), kToken);
  ASSERT_TRUE(c) << c.error().Message();
  EXPECT_EQ(Json::parse(lookup(kCredentialService)), Json({{"apiToken", kToken}, {"email", "mo@example.com"}}));
  const std::string before = lookup(kCredentialService);

  // A blank name with a null email counts as an empty profile, just like an empty object.
  // "wrong-token" differs from the seeded token and ends in the 401 text behind the "verify"
  // prefix. The last token is empty once trimmed.
  struct Case {
    Json me;
    const char* token;
    const char* error;
  } cases[] = {
      {{{"name", "  "}, {"email", nullptr}}, kToken, "monday.com returned empty account profile"},
      {Json::object(), kToken, "monday.com returned empty account profile"},
      {{{"name", "Mo"}}, "wrong-token", "verify monday.com account: monday.com authentication rejected (HTTP 401)"},
      {{{"name", "Mo"}}, " \t ", "monday.com API token is required"},
  };
  for (const auto& k : cases) {
    seedMonday(k.me);
    auto r = service_.Connect(bg(), k.token);
    ASSERT_FALSE(r) << k.error;
    EXPECT_EQ(SawError(r.error()), k.error);
    EXPECT_EQ(lookup(kCredentialService), before) << "a failed connect keeps the earlier entry";
  }
}

TEST_F(MondayTest, BoardIDsAreCheckedAndSentAsAList) {
  connect();
  // Drops the request made by connect(), so that index 0 below is the board query.
  fake().Reset();
  seedMonday({{"name", "Mo"}});
  auto items = service_.ListBoardItems(bg(), " 123 ");
  ASSERT_TRUE(items) << items.error().Message();
  const auto req = requests().at(0);
  // The query declares $boardId as a list, so even a single id travels in an array: " 123 "
  // becomes ["123"].
  EXPECT_EQ(DumpJson(req["body"]["variables"]), R"({"boardId":["123"]})");
  EXPECT_EQ(req["headers"]["authorization"], kToken);
  const std::string query = req["body"]["query"];
  EXPECT_NE(query.find("($boardId: [ID!]!)"), std::string::npos) << query;
  // Matches tabs and newline literally; reformatting the query text breaks this check.
  EXPECT_NE(query.find("\t\titems_page(limit: 100) {\n"), std::string::npos) << query;

  // 33 digits are one over the limit, and the blank id is empty once trimmed. The error quotes the
  // id untrimmed. The reset in each round lets the empty request list prove that the id was
  // refused before anything was sent.
  for (const std::string& bad : std::vector<std::string>{"12a", std::string(33, '1'), "", " ", "-1", "1 2"}) {
    fake().Reset();
    auto r = service_.ListBoardItems(bg(), bad);
    ASSERT_FALSE(r) << bad;
    EXPECT_EQ(SawError(r.error()), "invalid monday.com board ID " + Quote(bad));
    EXPECT_TRUE(requests().empty()) << bad;
  }
  seedMonday({{"name", "Mo"}});
  // 32 digits are the longest id allowed. They would overflow a 64-bit integer, so an id has to
  // stay text throughout.
  auto longest = service_.ListBoardItems(bg(), std::string(32, '9'));
  EXPECT_TRUE(longest) << longest.error().Message();
}

TEST_F(MondayTest, ItemsAndBoards) {
  connect();
  auto items = service_.ListBoardItems(bg(), "123");
  ASSERT_TRUE(items) << items.error().Message();
  ASSERT_EQ(items->size(), 3u);
  // Comparing the dumped text pins the order of the keys too, and shows that the column " Done "
  // outweighs the state "active".
  EXPECT_EQ(DumpJson(Json((*items)[0])), R"({"id":"1","name":"Write brief","state":"active","completed":true})");
  EXPECT_TRUE((*items)[1].Completed) << "state done";
  EXPECT_FALSE((*items)[2].Completed);

  // An unknown board gives an empty list, not an error, just like a board without items.
  auto none = service_.ListBoardItems(bg(), "999");
  ASSERT_TRUE(none) << none.error().Message();
  EXPECT_TRUE(none->empty());
  auto empty = service_.ListBoardItems(bg(), "456");
  ASSERT_TRUE(empty) << empty.error().Message();
  EXPECT_TRUE(empty->empty());

  auto boards = service_.ListBoards(bg());
  ASSERT_TRUE(boards) << boards.error().Message();
  ASSERT_EQ(boards->size(), 2u);
  EXPECT_EQ(DumpJson(Json((*boards)[1])), R"({"id":"456","name":"Ops"})");
  EXPECT_EQ(requests().back()["body"], Json({{"query", "query { boards(limit: 50) { id name } }"}}));
}

TEST_F(MondayTest, TheEnvelopeAndStatusesBecomeTheirErrors) {
  connect();
  auto rule = [](int status, std::string body) {
    return Json{{"path", "/v2"}, {"status", status}, {"body", std::move(body)}};
  };
  // "errors" is judged before "data": a filled list fails the call even beside usable data, and
  // one that isn't a list makes the whole answer invalid. A wrong or missing "data" is an
  // unexpected payload instead. 2097153 is 2 * 1024 * 1024 + 1, the first size over the limit.
  struct Case {
    const char* name;
    Json rule;
    const char* error;
  } cases[] = {
      {"errors beside data", rule(200, R"({"data":{"boards":[]},"errors":[{"message":"Field 'x' doesn't exist"}]})"),
       "monday.com GraphQL query returned an error"},
      {"boards not a list", rule(200, R"({"data":{"boards":{"id":"1"}}})"), "unexpected monday.com GraphQL payload"},
      {"id a number", rule(200, R"({"data":{"boards":[{"id":1,"name":"x"}]}})"),
       "unexpected monday.com GraphQL payload"},
      {"data a list", rule(200, R"({"data":[]})"), "unexpected monday.com GraphQL payload"},
      {"no data", rule(200, R"({"account_id":1})"), "unexpected monday.com GraphQL payload"},
      {"not JSON", rule(200, "upstream error"), "invalid JSON response from monday.com"},
      {"errors not a list", rule(200, R"({"errors":"bad"})"), "invalid JSON response from monday.com"},
      {"401", rule(401, "{}"), "monday.com authentication rejected (HTTP 401)"},
      {"403", rule(403, "{}"), "monday.com authentication rejected (HTTP 403)"},
      {"429", rule(429, "{}"), "monday.com returned HTTP 429"},
      {"2 MiB + 1",
       {{"path", "/v2"}, {"status", 200}, {"bodyBytes", 2097153}},
       "connector response exceeded 2097152 bytes"},
      {"other origin", {{"path", "/v2"}, {"redirect", "https://api.todoist.com/v2"}}, "monday.com request failed"},
  };
  for (const auto& c : cases) {
    script(c.rule);
    auto r = service_.ListBoards(bg());
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(SawError(r.error()), c.error) << c.name;
  }
  // A null "data" reads as no boards, whereas an absent "data" is an error in the cases above.
  script(rule(200, R"({"data":null})"));
  auto nothing = service_.ListBoards(bg());
  ASSERT_TRUE(nothing) << nothing.error().Message();
  EXPECT_TRUE(nothing->empty());
}

TEST_F(MondayTest, StatusAndDisconnectWithoutAnEntry) {
  EXPECT_FALSE(service_.Status().Connected);
  auto none = service_.ListBoards(bg());
  ASSERT_FALSE(none);
  EXPECT_EQ(SawError(none.error()), "monday.com is not connected");
  connect();
  EXPECT_TRUE(service_.Disconnect());
  // The second call finds no entry and must still succeed.
  EXPECT_TRUE(service_.Disconnect());
  EXPECT_EQ(lookup(kCredentialService), "");
}

}  // namespace
}  // namespace zz::synchub::connectors::monday
