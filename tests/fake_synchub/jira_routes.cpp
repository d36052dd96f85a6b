/*
 * Answers three Jira endpoints from the "jira" section of the fake's state. Each handler first
 * calls signedIn, which matches the Basic credentials against the seeded accounts and sends the
 * 401 itself, so a handler only has to return when it gets false. Lists go out whole in one page,
 * marked isLast.
 */
#include "base/digest.h"
#include "base/text.h"
#include "tests/fake_synchub/fake_synchub.h"
#include "tests/fake_synchub/routes.h"

namespace zz::fake_synchub {

namespace {

constexpr const char* kHost = "*.atlassian.net";

// Puts an empty object in place of a missing or non-object section, so callers can index it and
// call value() on it.
Json& jira(Call& c) {
  Json& j = c.state["jira"];
  if (!j.is_object()) j = Json::object();
  return j;
}

// The seeded account that the basic-authentication header names, or null.
const Json* account(Call& c) {
  const std::string header = c.req.get_header_value("Authorization");
  if (!base::HasPrefix(header, "Basic ")) return nullptr;
  auto decoded = base::Base64Decode(std::string_view(header).substr(6));
  if (!decoded) return nullptr;
  // Splits at the first colon, so the token may itself hold colons.
  const auto colon = decoded->find(':');
  if (colon == std::string::npos) return nullptr;
  const std::string email = decoded->substr(0, colon), token = decoded->substr(colon + 1);
  const Json& accounts = jira(c)["accounts"];
  if (!accounts.is_array()) return nullptr;
  for (const Json& a : accounts) {
    // The pointer leads into c.state, so it is good only while the accounts stay unchanged.
    if (a.value("email", "") == email && testing::SameText(a.value("apiToken", ""), token)) return &a;
  }
  return nullptr;
}

// Answers 401 as Jira does, and false, unless the caller signed in.
bool signedIn(Call& c, const Json*& who) {
  who = account(c);
  if (who) return true;
  c.Reply(401, {{"errorMessages", Json::array({"Client must be authenticated to access this resource."})}});
  return false;
}

}  // namespace

void AddJiraRoutes(FakeSyncHub& fake) {
  fake.AddRoute(kHost, "GET", "/rest/api/3/myself", [](Call& c) {
    const Json* who = nullptr;
    if (!signedIn(c, who)) return;
    c.Reply(200, {{"accountId", "acc-" + who->value("email", "")},
                  {"displayName", who->value("displayName", "")},
                  {"emailAddress", who->contains("emailAddress") ? (*who)["emailAddress"] : (*who)["email"]}});
  });
  fake.AddRoute(kHost, "GET", "/rest/api/3/project/search", [](Call& c) {
    const Json* who = nullptr;
    if (!signedIn(c, who)) return;
    Json values = jira(c).value("projects", Json::array());
    c.Reply(200, {{"startAt", 0}, {"maxResults", 50}, {"total", values.size()}, {"isLast", true}, {"values", values}});
  });
  fake.AddRoute(kHost, "POST", "/rest/api/3/search/jql", [](Call& c) {
    const Json* who = nullptr;
    if (!signedIn(c, who)) return;
    auto body = ParseJson(c.req.body);
    if (!body || !body->is_object() || !(*body)["jql"].is_string()) {
      return c.Reply(400, {{"errorMessages", Json::array({"Invalid request payload."})}});
    }
    const std::string jql = (*body)["jql"];
    std::string prefix;
    if (base::HasPrefix(jql, "project = \"")) {
      // The opening text with its quote is 11 characters long. For project = "ABC" the closing
      // quote is at 14, which gives the prefix "ABC-"; the hyphen keeps ABCD-1 out. With no
      // closing quote the prefix stays empty and the issues are not filtered.
      const auto end = jql.find('"', 11);
      if (end != std::string::npos) prefix = jql.substr(11, end - 11) + "-";
    }
    Json issues = Json::array();
    for (const Json& i : jira(c).value("issues", Json::array())) {
      if (prefix.empty() || base::HasPrefix(i.value("key", ""), prefix)) issues.push_back(i);
    }
    c.Reply(200, {{"issues", issues}, {"isLast", true}});
  });
}

}  // namespace zz::fake_synchub
