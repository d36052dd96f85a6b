// The work applications' routes of the fake: Microsoft Graph's To Do
// lists, GitHub's issues and review search, Linear's GraphQL viewer and
// assigned issues, Slack's auth.test and Notion's users/me. Todoist is its
// own fake (internal/tasksync/todoist/todoistfake).
//
// State (each service's "token" is the credential it accepts):
//   "mstodo":  {"token", "lists": [{"id", "displayName", "tasks": [task]}]}
//   "github":  {"token", "issues": [issue], "reviewRequests": [issue]}
//   "linear":  {"token", "viewer": {"id", "name", "email"}, "issues": [node]}
//   "slack":   {"token", "user", "team", "user_id"}
//   "notion":  {"token", "bot": {"id", "name"}}

#include <fmt/format.h>

#include <functional>
#include <string>

#include "base/text.h"
#include "tests/fake_synchub/fake_synchub.h"

namespace zz::fake_synchub {

namespace {

// Imitates five work applications, each on its own host and each reading its own section of the
// shared state. A handler fetches its section through service at request time, so the state may be
// seeded or replaced after the routes are added. It then checks the credential in the way that
// service does, and only after that builds the answer. A missing or non-object section comes back
// as one shared empty object, so the handlers need no null check and simply find no token.
const Json& service(Call& c, const char* name) {
  static const Json empty = Json::object();
  auto it = c.state.find(name);
  return it != c.state.end() && it->is_object() ? *it : empty;
}

std::string header(Call& c, const char* name) { return c.req.get_header_value(name); }

std::string param(Call& c, const std::string& key, std::string fallback = "") {
  auto it = c.query.find(key);
  return it == c.query.end() ? fallback : it->second;
}

bool bearerOK(Call& c, const Json& svc) {
  // The contains test comes first because indexing a const object by a missing key is not allowed.
  return svc.contains("token") && header(c, "Authorization") == "Bearer " + svc["token"].get<std::string>();
}

// A weak entity tag of the body, as GitHub sends.
std::string etagOf(const std::string& body) { return fmt::format("W/\"{:016x}\"", std::hash<std::string>{}(body)); }

// Adds the lists route, which gives each list without its tasks, and the tasks route, which finds
// one list by the id in the path. Both take the same bearer token and share one 401 answer.
void addMSToDo(FakeSyncHub& f) {
  const std::string host = "graph.microsoft.com";
  auto unauthorized = [](Call& c) {
    c.Reply(401, {{"error", {{"code", "InvalidAuthenticationToken"}, {"message", "Access token is empty."}}}});
  };
  f.AddRoute(host, "GET", "/v1.0/me/todo/lists", [unauthorized](Call& c) {
    const Json& svc = service(c, "mstodo");
    if (!bearerOK(c, svc)) return unauthorized(c);
    Json value = Json::array();
    for (const auto& l : svc.value("lists", Json::array())) {
      value.push_back({{"@odata.etag", "W/\"l1\""},
                       {"displayName", l.value("displayName", "")},
                       {"isOwner", true},
                       {"isShared", false},
                       {"wellknownListName", "none"},
                       {"id", l.value("id", "")}});
    }
    c.Reply(200, {{"@odata.context", "https://graph.microsoft.com/v1.0/$metadata#users('me')/todo/lists"},
                  {"value", value}});
  });
  f.AddRoute(host, "GET", "/v1.0/me/todo/lists/{}/tasks", [unauthorized](Call& c) {
    const Json& svc = service(c, "mstodo");
    if (!bearerOK(c, svc)) return unauthorized(c);
    for (const auto& l : svc.value("lists", Json::array())) {
      // The first list with the id answers, even when it has no tasks. The 404 after the loop is
      // reached only when no list matched.
      if (l.value("id", "") != c.args[0]) continue;
      c.Reply(200, {{"@odata.context", "https://graph.microsoft.com/v1.0/$metadata#tasks"},
                    {"value", l.value("tasks", Json::array())}});
      return;
    }
    c.Reply(404, {{"error", {{"code", "ErrorItemNotFound"}, {"message", "The specified object was not found."}}}});
  });
}

// Adds the issue list and the review search. Both start with refused, which has already written
// the response when it returns true, so the handler must then return without touching it.
void addGitHub(FakeSyncHub& f) {
  const std::string host = "api.github.com";
  // GitHub turns away requests without a User-Agent before anything else.
  auto refused = [](Call& c, const Json& svc) {
    if (header(c, "User-Agent").empty()) {
      c.res.status = 403;
      c.res.set_content(
          "Request forbidden by administrative rules. Please make sure your request has a User-Agent header.",
          "text/plain");
      return true;
    }
    auto auth = header(c, "Authorization");
    const std::string token = svc.value("token", "");
    // Both the "Bearer" and the "token" scheme are accepted. An empty seeded token refuses
    // everyone, as "Bearer " alone would otherwise match it.
    if (token.empty() || (auth != "Bearer " + token && auth != "token " + token)) {
      c.Reply(
          401,
          {{"message", "Bad credentials"}, {"documentation_url", "https://docs.github.com/rest"}, {"status", "401"}});
      return true;
    }
    return false;
  };
  auto perPage = [](Call& c) {
    int n = std::atoi(param(c, "per_page", "30").c_str());
    // Text that is not a number reads as 0 and so gives the default of 30, as do 0 and negative
    // values; 500 is cut to 100.
    return n < 1 ? 30 : std::min(n, 100);
  };
  f.AddRoute(host, "GET", "/issues", [refused, perPage](Call& c) {
    const Json& svc = service(c, "github");
    if (refused(c, svc)) return;
    const std::string filter = param(c, "filter", "assigned"), state = param(c, "state", "open"),
                      since = param(c, "since");
    // The filter is only checked for a known name. It does not select among the seeded issues.
    if (filter != "assigned" && filter != "created" && filter != "mentioned" && filter != "subscribed" &&
        filter != "all") {
      return c.Reply(422, {{"message", "Validation Failed"}});
    }
    Json out = Json::array();
    for (const auto& i : svc.value("issues", Json::array())) {
      // Counts the issues kept so far, not those looked at, so skipped issues do not use up the
      // page.
      if (static_cast<int>(out.size()) >= perPage(c)) break;
      if (state != "all" && i.value("state", "") != state) continue;
      // Compares the times as text, which follows time order as long as both are UTC in the same
      // ISO 8601 form. An issue updated exactly at since is kept.
      if (!since.empty() && i.value("updated_at", "") < since) continue;
      out.push_back(i);
    }
    // The tag is taken from the filtered list as it will be sent, so a change to an issue outside
    // the selection still gives 304. It is set before the comparison so that the 304 carries it
    // too.
    const std::string body = DumpJson(out), etag = etagOf(body);
    c.res.set_header("ETag", etag);
    if (header(c, "If-None-Match") == etag) {
      c.res.status = 304;
      return;
    }
    c.res.status = 200;
    c.res.set_content(body, "application/json; charset=utf-8");
  });
  f.AddRoute(host, "GET", "/search/issues", [refused, perPage](Call& c) {
    const Json& svc = service(c, "github");
    if (refused(c, svc)) return;
    const std::string q = param(c, "q");
    if (q.empty()) return c.Reply(422, {{"message", "Validation Failed"}});
    bool review = false, onlyOpen = false;
    // Cuts q at spaces and compares whole terms. For "is:open review-requested:@me" the first term
    // runs from 0 to 7 and the next starts at 8. Double spaces give empty terms, which match
    // nothing.
    for (std::size_t i = 0; i < q.size();) {
      auto j = q.find(' ', i);
      if (j == std::string::npos) j = q.size();
      auto term = q.substr(i, j - i);
      review = review || term == "review-requested:@me";
      onlyOpen = onlyOpen || term == "is:open";
      i = j + 1;
    }
    Json items = Json::array();
    // Without the review term the search finds nothing, but still answers 200 with an empty list.
    if (review) {
      for (const auto& i : svc.value("reviewRequests", Json::array())) {
        if (static_cast<int>(items.size()) >= perPage(c)) break;
        if (onlyOpen && i.value("state", "") != "open") continue;
        items.push_back(i);
      }
    }
    c.Reply(200, {{"total_count", items.size()}, {"incomplete_results", false}, {"items", items}});
  });
}

// Serves the GraphQL endpoint by looking for words in the query text. The form of the seeded token
// decides which Authorization header is right, and failures are sent with status 400 and an errors
// list.
void addLinear(FakeSyncHub& f) {
  f.AddRoute("api.linear.app", "POST", "/graphql", [](Call& c) {
    const Json& svc = service(c, "linear");
    const std::string key = svc.value("token", ""), auth = header(c, "Authorization");
    auto fail = [&](int status, const std::string& message) {
      c.Reply(status, {{"errors", Json::array({{{"message", message}}})}});
    };
    // A personal API key goes as it stands; an OAuth token as a bearer.
    const bool apiKey = base::HasPrefix(key, "lin_api_");
    // Comes before the general check, which would also refuse this header but with a less exact
    // message.
    if (apiKey && auth == "Bearer " + key) {
      return fail(400,
                  "It looks like you're trying to use an API key as a Bearer token. Remove the Bearer prefix from "
                  "the Authorization header.");
    }
    if (key.empty() || auth != (apiKey ? key : "Bearer " + key)) {
      return fail(400, "Authentication required, not authenticated");
    }
    auto body = ParseJson(c.req.body);
    if (!body || !body->is_object() || !(*body)["query"].is_string()) return fail(400, "Must provide query string.");
    const std::string query = (*body)["query"];
    const Json vars = body->value("variables", Json::object());
    // Tested before "viewer", because the assigned issues are asked for inside the viewer and such
    // a query holds both words.
    if (query.find("assignedIssues") != std::string::npos) {
      const Json issues = svc.value("issues", Json::array());
      std::size_t start = 0;
      if (vars.contains("after")) {
        // A null or other non-string cursor becomes empty text and fails the prefix check, so the
        // first page must leave "after" out altogether.
        const std::string after = vars["after"].is_string() ? vars["after"].get<std::string>() : "";
        if (!base::HasPrefix(after, "cur-")) return fail(400, "Argument Validation Error");
        // A cursor names the index of the last issue sent, so the next page starts one later:
        // "cur-1" gives 2.
        start = std::strtoul(after.c_str() + 4, nullptr, 10) + 1;
      }
      std::size_t first = 50;
      if (auto at = query.find("first: "); at != std::string::npos) {
        // Skips the 7 characters of "first: " and reads the digits written in the query itself;
        // without that text a page holds 50.
        first = std::strtoul(query.c_str() + at + 7, nullptr, 10);
      }
      Json nodes = Json::array();
      std::size_t i = start;
      for (; i < issues.size() && nodes.size() < first; ++i) nodes.push_back(issues[i]);
      // With 5 issues, pages of 2 and the cursor "cur-1", the loop sends issues 2 and 3 and stops
      // at i = 4: the cursor is "cur-3" and there is a next page. An empty page gets null, since i
      // - 1 would name no issue of it and would wrap around at i = 0.
      Json end = nodes.empty() ? Json(nullptr) : Json(fmt::format("cur-{}", i - 1));
      c.Reply(200,
              {{"data",
                {{"viewer",
                  {{"assignedIssues",
                    {{"nodes", nodes}, {"pageInfo", {{"endCursor", end}, {"hasNextPage", i < issues.size()}}}}}}}}}});
      return;
    }
    if (query.find("viewer") != std::string::npos) {
      c.Reply(200, {{"data", {{"viewer", svc.value("viewer", Json::object())}}}});
      return;
    }
    fail(400, "Cannot query field on type \"Query\".");
  });
}

void addSlack(FakeSyncHub& f) {
  f.AddRoute("slack.com", "POST", "/api/auth.test", [](Call& c) {
    const Json& svc = service(c, "slack");
    // Slack reports a bad token with status 200 and ok false, so a client has to look at the body.
    if (!bearerOK(c, svc)) return c.Reply(200, {{"ok", false}, {"error", "invalid_auth"}});
    c.Reply(200, {{"ok", true},
                  {"url", "https://fake.slack.com/"},
                  {"team", svc.value("team", "")},
                  {"user", svc.value("user", "")},
                  {"team_id", "T0FAKE"},
                  {"user_id", svc.value("user_id", "")}});
  });
}

void addNotion(FakeSyncHub& f) {
  f.AddRoute("api.notion.com", "GET", "/v1/users/me", [](Call& c) {
    const Json& svc = service(c, "notion");
    // Checked before the token, so a request that lacks both gets missing_version. Any non-empty
    // version passes.
    if (header(c, "Notion-Version").empty()) {
      return c.Reply(400, {{"object", "error"},
                           {"status", 400},
                           {"code", "missing_version"},
                           {"message", "Notion-Version header failed validation."}});
    }
    if (!bearerOK(c, svc)) {
      return c.Reply(
          401, {{"object", "error"}, {"status", 401}, {"code", "unauthorized"}, {"message", "API token is invalid."}});
    }
    Json bot = svc.value("bot", Json::object());
    c.Reply(200, {{"object", "user"},
                  {"id", bot.value("id", "")},
                  {"name", bot.value("name", "")},
                  {"type", "bot"},
                  {"bot", Json::object()}});
  });
}

}  // namespace

void addWorkAppRoutes(FakeSyncHub& f) {
  addMSToDo(f);
  addGitHub(f);
  addLinear(f);
  addSlack(f);
  addNotion(f);
}

}  // namespace zz::fake_synchub
