/*
 * Serves one GraphQL endpoint from the "monday" section of the state. The handler checks the
 * token, then the body, and passes the query text to answer, which picks the reply by searching
 * for known words instead of parsing GraphQL. A null from answer becomes an errors reply with
 * status 200.
 */
#include "tests/fake_synchub/fake_synchub.h"
#include "tests/fake_synchub/routes.h"

namespace zz::fake_synchub {

namespace {

// The data of one query, or null for a query the fake does not know.
Json answer(const Json& monday, const std::string& query, const Json& variables) {
  const Json boards = monday.value("boards", Json::array());
  // Tested before "boards(", since a query that asks for items_page inside boards(...) holds both
  // texts and would otherwise get only ids and names.
  if (query.find("items_page") != std::string::npos) {
    const Json ids = variables.is_object() ? variables.value("boardId", Json::array()) : Json::array();
    Json out = Json::array();
    for (const Json& b : boards) {
      for (const Json& id : ids) {
        // Compares JSON values, so the string "7" does not match the number 7. The output follows
        // the order of the seeded boards, not that of the ids.
        if (id == b.value("id", Json())) {
          out.push_back({{"items_page", {{"items", b.value("items", Json::array())}}}});
        }
      }
    }
    return {{"boards", out}};
  }
  if (query.find("boards(") != std::string::npos) {
    Json out = Json::array();
    for (const Json& b : boards) out.push_back({{"id", b.value("id", Json())}, {"name", b.value("name", Json())}});
    return {{"boards", out}};
  }
  if (query.find("me {") != std::string::npos) return {{"me", monday.value("me", Json::object())}};
  return nullptr;
}

}  // namespace

void AddMondayRoutes(FakeSyncHub& fake) {
  fake.AddRoute("api.monday.com", "POST", "/v2", [](Call& c) {
    Json& monday = c.state["monday"];
    if (!monday.is_object()) monday = Json::object();
    const std::string token = monday.value("token", "");
    // With no seeded token each request is refused, even one with an empty Authorization header.
    if (token.empty() || !testing::SameText(c.req.get_header_value("Authorization"), token)) {
      return c.Reply(401, {{"errors", Json::array({{{"message", "Not Authenticated"}}})}});
    }
    auto body = ParseJson(c.req.body);
    if (!body || !body->is_object() || !(*body)["query"].is_string()) {
      return c.Reply(400, {{"errors", Json::array({{{"message", "No query string was present"}}})}});
    }
    Json data = answer(monday, (*body)["query"], body->value("variables", Json()));
    if (data.is_null()) return c.Reply(200, {{"errors", Json::array({{{"message", "unknown query"}}})}});
    c.Reply(200, {{"data", data}, {"account_id", 1}});
  });
}

}  // namespace zz::fake_synchub
