// A Home Assistant server of the fake, on both listeners and any host name,
// from the "homeassistant" part of the state:
//   "tokens": [access tokens the API takes], "refreshTokens": {token: client id},
//   "codes": {authorization code: client id}, "lifetime": expires_in of new
//   tokens (absent: 1800; null: left out of the answer), "config": the
//   /api/config answer, "states": {entity id: state}, "todo": {entity id:
//   [items]}, "manifest": the /manifest.json answer (absent: 404),
//   "noRefreshToken": true leaves the refresh token out of a code's answer.
// GET /auth/authorize signs the user in at once: it records a new code
// ("authorized" counts them) and redirects to redirect_uri with it.
// Every API route checks the bearer token (401).
#include <algorithm>
#include <cctype>

#include "tests/fake_synchub/fake_synchub.h"

namespace zz::fake_synchub {

namespace {

Json& part(Call& c) {
  Json& svc = c.state["homeassistant"];
  if (!svc.is_object()) svc = Json::object();
  return svc;
}

bool authorized(Call& c) {
  const Json& svc = part(c);
  const std::string header = c.req.get_header_value("Authorization");
  const Json tokens = svc.value("tokens", Json::array());
  const bool ok = header.rfind("Bearer ", 0) == 0 &&
                  std::find(tokens.begin(), tokens.end(), Json(header.substr(7))) != tokens.end();
  if (!ok) c.Reply(401, {{"message", "Invalid access token or password"}});
  return ok;
}

// A new access token, added to those the API takes, as the token endpoint
// answers it.
Json issue(Json& svc, bool withRefresh, const std::string& clientID) {
  const int n = svc.value("issued", 0) + 1;
  svc["issued"] = n;
  const std::string access = "ha-access-issued-" + std::to_string(n);
  svc["tokens"].push_back(access);
  Json answer = {{"access_token", access}, {"token_type", "Bearer"}};
  if (withRefresh) {
    const std::string refresh = "ha-refresh-issued-" + std::to_string(n);
    svc["refreshTokens"][refresh] = clientID;
    answer["refresh_token"] = refresh;
  }
  if (!svc.contains("lifetime")) {
    answer["expires_in"] = 1800;
  } else if (!svc["lifetime"].is_null()) {
    answer["expires_in"] = svc["lifetime"];
  }
  return answer;
}

void token(Call& c) {
  Json& svc = part(c);
  if (c.req.get_header_value("Content-Type").rfind("application/x-www-form-urlencoded", 0) != 0) {
    return c.Reply(400, {{"error", "invalid_request"}});
  }
  bool ok = true;
  auto form = zz::testing::parseForm(c.req.body, ok);
  auto get = [&](const char* k) {
    auto it = form.find(k);
    return it == form.end() ? std::string() : it->second;
  };
  if (!ok) return c.Reply(400, {{"error", "invalid_request"}});
  if (get("action") == "revoke") {
    if (svc.contains("refreshTokens")) svc["refreshTokens"].erase(get("token"));
    c.res.status = 200;
    return;
  }
  const std::string grant = get("grant_type"), clientID = get("client_id");
  const char* member = grant == "authorization_code" ? "codes" : grant == "refresh_token" ? "refreshTokens" : nullptr;
  const std::string key = grant == "authorization_code" ? get("code") : get("refresh_token");
  if (!member || !svc.contains(member) || !svc[member].contains(key) || svc[member][key] != clientID) {
    return c.Reply(400, {{"error", "invalid_grant"}, {"error_description", "Invalid code or refresh token"}});
  }
  if (grant == "authorization_code") svc["codes"].erase(key);
  c.Reply(200, issue(svc, grant == "authorization_code" && !svc.value("noRefreshToken", false), clientID));
}

}  // namespace

void addHomeAssistantRoutes(FakeSyncHub& fake) {
  fake.AddRoute("", "POST", "/auth/token", token);
  // The user signs in at once: a fresh code for the client, and the browser
  // sent back to the redirect address (which must lie under the client id,
  // as the server requires) with the code and the state.
  fake.AddRoute("", "GET", "/auth/authorize", [](Call& c) {
    auto param = [&](const char* k) {
      auto it = c.query.find(k);
      return it == c.query.end() ? std::string() : it->second;
    };
    const std::string clientID = param("client_id"), redirect = param("redirect_uri"), state = param("state");
    const bool plainState = std::all_of(state.begin(), state.end(), [](char ch) { return std::isalnum(static_cast<unsigned char>(ch)); });
    if (param("response_type") != "code" || clientID.empty() || redirect.rfind(clientID, 0) != 0 || !plainState) {
      return c.Reply(400, {{"error", "invalid_request"}});
    }
    Json& svc = part(c);
    const int n = svc.value("authorized", 0) + 1;
    svc["authorized"] = n;
    const std::string code = "ha-code-" + std::to_string(n);
    svc["codes"][code] = clientID;
    c.res.status = 302;
    c.res.set_header("Location", redirect + "?code=" + code + "&state=" + state);
  });
  fake.AddRoute("", "GET", "/manifest.json", [](Call& c) {
    const Json& svc = part(c);
    if (!svc.contains("manifest")) return c.Reply(404, {{"message", "Not Found"}});
    c.Reply(200, svc["manifest"]);
  });
  fake.AddRoute("", "GET", "/api/config", [](Call& c) {
    if (!authorized(c)) return;
    c.Reply(200, part(c).value("config", Json{{"location_name", "Home"}, {"version", "2026.12.1"}}));
  });
  fake.AddRoute("", "GET", "/api/states/{}", [](Call& c) {
    if (!authorized(c)) return;
    const Json states = part(c).value("states", Json::object());
    if (!states.contains(c.args[0])) return c.Reply(404, {{"message", "Entity not found."}});
    c.Reply(200, states[c.args[0]]);
  });
  fake.AddRoute("", "POST", "/api/services/todo/get_items", [](Call& c) {
    if (!authorized(c)) return;
    if (!c.query.count("return_response")) return c.Reply(400, {{"message", "Service call requires responses"}});
    auto body = ParseJson(c.req.body);
    if (!body || !body->is_object() || !(*body)["entity_id"].is_string()) {
      return c.Reply(400, {{"message", "Invalid JSON specified."}});
    }
    const std::string id = (*body)["entity_id"];
    const Json todo = part(c).value("todo", Json::object());
    Json response = Json::object();
    if (todo.contains(id)) response[id] = {{"items", todo[id]}};
    c.Reply(200, {{"changed_states", Json::array()}, {"service_response", response}});
  });
  fake.AddRoute("", "POST", "/api/services/todo/add_item", [](Call& c) {
    if (!authorized(c)) return;
    auto body = ParseJson(c.req.body);
    if (!body || !body->is_object() || !(*body)["entity_id"].is_string() || !(*body)["item"].is_string()) {
      return c.Reply(400, {{"message", "Invalid JSON specified."}});
    }
    Json& svc = part(c);
    Json& list = svc["todo"][(*body)["entity_id"].get<std::string>()];
    if (!list.is_array()) list = Json::array();
    list.push_back(
        {{"uid", "uid-" + std::to_string(list.size() + 1)}, {"summary", (*body)["item"]}, {"status", "needs_action"}});
    c.Reply(200, Json::array());
  });
}

}  // namespace zz::fake_synchub
