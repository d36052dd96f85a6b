// The appliance clouds of the fake: Home Connect, LG ThinQ and SmartThings,
// each answering in its wire shape from its part of the state:
//   "homeconnect": {"token", "appliances": [...], "status": {haId: {"status": [...], "events": [...]}}}
//   "lgthinq":     {"token", "devices": [...], "states": {deviceId: {...}}}
//   "smartthings": {"token", "devices": [...] (absent: a list answer without
//                  "items"), "status": {deviceId: <the main component>}}
// Every route checks the bearer token (401), and each its service's own
// request headers.
#include <re2/re2.h>

#include "tests/fake_synchub/fake_synchub.h"

namespace zz::fake_synchub {

namespace {

// Yields one shared empty object when the service is absent or not an object, so callers can look
// members up without a null check. An unseeded service thus has no token, and authorized answers
// 401 to its requests.
const Json& part(Call& c, const char* service) {
  static const Json empty = Json::object();
  auto it = c.state.find(service);
  return it != c.state.end() && it->is_object() ? *it : empty;
}

// The bearer token against the service's; false after answering 401.
bool authorized(Call& c, const Json& svc) {
  // A missing, non-string or empty token refuses everyone instead of matching a bare "Bearer "
  // prefix. With the token "abc", only the exact value "Bearer abc" passes.
  const std::string want = svc.contains("token") && svc["token"].is_string() ? svc["token"].get<std::string>() : "";
  if (want.empty() || c.req.get_header_value("Authorization") != "Bearer " + want) {
    c.Reply(401, {{"error", "invalid access token"}});
    return false;
  }
  return true;
}

// The value under id in the object svc[member], or nullptr when the member is absent, not an
// object or lacks the id. The pointer leads into the state itself, so use it only within the
// handler, under the frame's mutex.
const Json* entry(const Json& svc, const char* member, const std::string& id) {
  auto it = svc.find(member);
  if (it == svc.end() || !it->is_object()) return nullptr;
  auto e = it->find(id);
  return e == it->end() ? nullptr : &*e;
}

// Looks for the media type anywhere in Accept, so it may stand in a list with others; an absent
// header gets 406. On false the answer is already written and the caller must just return.
bool homeConnectHeaders(Call& c) {
  if (c.req.get_header_value("Accept").find("application/vnd.bsh.sdk.v1+json") == std::string::npos) {
    c.Reply(406, {{"error", {{"key", "SDK.Error.UnsupportedMediaType"}}}});
    return false;
  }
  return true;
}

bool lgHeaders(Call& c) {
  // FullMatch ties each pattern to the whole value: "US" passes, while "us" and "USA" get 400.
  static const re2::RE2 country("[A-Z]{2}"), message("[A-Za-z0-9_-]{1,32}");
  if (c.req.get_header_value("x-client-id").empty() ||
      !re2::RE2::FullMatch(c.req.get_header_value("x-country"), country) ||
      !re2::RE2::FullMatch(c.req.get_header_value("x-message-id"), message)) {
    c.Reply(400, {{"error", {{"code", "1101"}, {"message", "missing or malformed header"}}}});
    return false;
  }
  return true;
}

}  // namespace

void addApplianceRoutes(FakeSyncHub& fake) {
  fake.AddRoute("api.home-connect.com", "GET", "/api/homeappliances", [](Call& c) {
    const Json& svc = part(c, "homeconnect");
    // The header check runs first, so a request with both a wrong Accept and a bad token gets 406,
    // not 401. The || stops there, which keeps the second check from overwriting that answer.
    if (!homeConnectHeaders(c) || !authorized(c, svc)) return;
    c.Reply(200, {{"data", {{"homeappliances", svc.value("appliances", Json::array())}}}});
  });
  fake.AddRoute("api.home-connect.com", "GET", "/api/homeappliances/{}/status", [](Call& c) {
    const Json& svc = part(c, "homeconnect");
    if (!homeConnectHeaders(c) || !authorized(c, svc)) return;
    const Json* st = entry(svc, "status", c.args[0]);
    if (!st) return c.Reply(404, {{"error", {{"key", "SDK.Error.HomeAppliance.Connection.Initialization.Failed"}}}});
    c.Reply(200, {{"data", *st}});
  });

  fake.AddRoute("api-aic.lgthinq.com", "GET", "/devices", [](Call& c) {
    const Json& svc = part(c, "lgthinq");
    if (!lgHeaders(c) || !authorized(c, svc)) return;
    c.Reply(200,
            {{"messageId", c.req.get_header_value("x-message-id")}, {"response", svc.value("devices", Json::array())}});
  });
  fake.AddRoute("api-aic.lgthinq.com", "GET", "/devices/{}/state", [](Call& c) {
    const Json& svc = part(c, "lgthinq");
    if (!lgHeaders(c) || !authorized(c, svc)) return;
    const Json* st = entry(svc, "states", c.args[0]);
    if (!st) return c.Reply(404, {{"error", {{"code", "1222"}, {"message", "not found device"}}}});
    c.Reply(200, {{"messageId", c.req.get_header_value("x-message-id")}, {"response", *st}});
  });

  fake.AddRoute("api.smartthings.com", "GET", "/v1/devices", [](Call& c) {
    const Json& svc = part(c, "smartthings");
    if (!authorized(c, svc)) return;
    Json answer = Json::object();
    // A seeded empty list still gives "items": [].
    if (svc.contains("devices")) answer["items"] = svc["devices"];
    answer["_links"] = Json::object();
    c.Reply(200, answer);
  });
  fake.AddRoute("api.smartthings.com", "GET", "/v1/devices/{}/status", [](Call& c) {
    const Json& svc = part(c, "smartthings");
    if (!authorized(c, svc)) return;
    const Json* st = entry(svc, "status", c.args[0]);
    if (!st) return c.Reply(404, {{"error", {{"code", "NotFoundError"}}}});
    // The seed holds just the main component: {"d1": X} under "status" answers {"components":
    // {"main": X}} for d1.
    c.Reply(200, {{"components", {{"main", *st}}}});
  });
}

}  // namespace zz::fake_synchub
