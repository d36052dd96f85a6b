/*
 * Serves a fake of Google's OAuth and API endpoints over HTTP for tests, with one JSON document as
 * its data. A request enters Impl::api, which matches a route, checks the bearer token where the
 * route is guarded, parses a JSON body and passes a Call to the route's handler, which answers
 * through Call. The consent route stores a one-time code, /token trades it for tokens, and api
 * looks those tokens up on later requests. Codes and tokens sit in maps beside the JSON document,
 * not in it. FakeGoogle registers the routes on construction, and Start then begins listening.
 */
#include "tests/fake_google/fake_google.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <sys/random.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "base/url_escape.h"
#include "tests/fake_google/fake_impl.h"

namespace zz::fake_google {

namespace {

// BASE64URL(SHA256(verifier)) without padding: the S256 code challenge.
std::string s256(std::string_view verifier) { return base::Base64URLEncode(base::Sha256(verifier)); }

// Whole seconds, the unit in which accessTokens holds expiry times and the ID token its iat claim.
long long unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

}  // namespace

// ---- Call ----

std::string Call::Param(const std::string& key) const {
  // An absent key and an empty value both give "", so callers that must tell them apart ask
  // HasParam.
  auto it = query.find(key);
  return it == query.end() ? "" : it->second;
}
bool Call::HasParam(const std::string& key) const { return query.count(key) > 0; }

void Call::Reply(int status, const zz::Json& j) {
  res.status = status;
  res.set_content(DumpJson(j), "application/json; charset=UTF-8");
}

// Wraps the failure in the nested error object of Google's JSON APIs: status 404 gives code 404
// and status "NOT_FOUND". A code outside the table, such as the 405 sent by api(), is reported as
// "UNKNOWN".
void Call::Fail(int status, const std::string& message, const std::string& reason) {
  static const std::map<int, std::string> statuses = {
      {400, "INVALID_ARGUMENT"},   {401, "UNAUTHENTICATED"}, {403, "PERMISSION_DENIED"},
      {404, "NOT_FOUND"},          {409, "ALREADY_EXISTS"},  {412, "FAILED_PRECONDITION"},
      {429, "RESOURCE_EXHAUSTED"}, {500, "INTERNAL"},        {503, "UNAVAILABLE"}};
  zz::Json err = {{"code", status}, {"message", message}};
  auto it = statuses.find(status);
  err["status"] = it == statuses.end() ? "UNKNOWN" : it->second;
  // The braces build an array holding one object. With an empty reason the errors member is left
  // out altogether.
  if (!reason.empty())
    err["errors"] = zz::Json::array({{{"message", message}, {"domain", "global"}, {"reason", reason}}});
  Reply(status, {{"error", err}});
}

void Call::NotFound(const std::string& what) { Fail(404, what, "notFound"); }

// ---- helpers ----

Json& arrayAt(Json& obj, const std::string& key) {
  // Whatever is there of the wrong type is replaced, so its content is lost. The returned
  // reference points into obj and is good only while that entry stays in place.
  if (!obj.is_object()) obj = Json::object();
  auto& a = obj[key];
  if (!a.is_array()) a = Json::array();
  return a;
}

// Returns the first match as a pointer into arr, so adding or erasing elements can leave it
// dangling. Elements that lack the key, or hold a non-string there, are passed over.
Json* findBy(Json& arr, const std::string& key, const std::string& id) {
  if (!arr.is_array()) return nullptr;
  for (auto& e : arr) {
    auto it = e.find(key);
    if (it != e.end() && it->is_string() && it->get<std::string>() == id) return &e;
  }
  return nullptr;
}

bool eraseBy(Json& arr, const std::string& key, const std::string& id) {
  if (!arr.is_array()) return false;
  for (auto it = arr.begin(); it != arr.end(); ++it) {
    auto f = it->find(key);
    if (f != it->end() && f->is_string() && f->get<std::string>() == id) {
      // Erasing invalidates the iterators in use, so the loop must end here; a second element with
      // the same id would stay.
      arr.erase(it);
      return true;
    }
  }
  return false;
}

// Works on a copy, so stored state keeps the keys that a reply hides.
Json without(const Json& obj, std::initializer_list<const char*> keys) {
  Json out = obj;
  if (out.is_object()) {
    for (const char* k : keys) out.erase(k);
  }
  return out;
}

// Applies JSON merge patch rules: null deletes a key, objects merge, and everything else, arrays
// included, replaces the old value. {"a":1,"b":{"c":2}} patched with {"a":null,"b":{"d":3}}
// becomes {"b":{"c":2,"d":3}}.
void mergePatch(Json& target, const Json& patch) {
  if (!patch.is_object()) {
    target = patch;
    return;
  }
  if (!target.is_object()) target = Json::object();
  for (auto it = patch.begin(); it != patch.end(); ++it) {
    if (it->is_null()) {
      target.erase(it.key());
    } else {
      // For a new key, target[...] first creates a null that the recursion fills. Recursing rather
      // than copying also keeps nulls nested in a new object from being stored.
      mergePatch(target[it.key()], *it);
    }
  }
}

// Replies with one slice of items, using the offset itself as the token. With 5 items and size 2,
// the pages start at 0, 2 and 4 under tokens "page-2" and "page-4"; the last has no token because
// 4 + 2 is not below 5. Offsets apply to the list as it is now, so changes between calls shift the
// pages.
void page(Call& c, const Json& items, const std::string& listKey, std::size_t defaultSize, Json extra) {
  std::size_t size = defaultSize;
  // pageSize wins if both are sent, even when it is empty.
  std::string sz = c.HasParam("pageSize") ? c.Param("pageSize") : c.Param("maxResults");
  if (!sz.empty()) {
    char* end = nullptr;
    long v = std::strtol(sz.c_str(), &end, 10);
    // A leftover character, as in "10x", makes the number invalid. Zero passes but keeps the
    // default size.
    if (*end || v < 0) return c.Fail(400, "Invalid page size " + sz, "invalid");
    if (v > 0) size = static_cast<std::size_t>(v);
  }
  std::size_t off = 0;
  std::string tok = c.Param("pageToken");
  if (!tok.empty()) {
    if (!base::HasPrefix(tok, "page-")) return c.Fail(400, "Invalid page token", "invalid");
    char* end = nullptr;
    long v = std::strtol(tok.c_str() + 5, &end, 10);
    if (*end || v < 0) return c.Fail(400, "Invalid page token", "invalid");
    off = static_cast<std::size_t>(v);
  }
  // extra is the base of the reply, so its fields stand beside the list.
  Json out = std::move(extra);
  Json list = Json::array();
  // An offset past the end gives an empty list, not an error.
  for (std::size_t i = off; i < items.size() && list.size() < size; ++i) list.push_back(items[i]);
  out[listKey] = std::move(list);
  if (off + size < items.size()) out["nextPageToken"] = "page-" + std::to_string(off + size);
  c.Reply(200, out);
}

// ---- Impl ----

Impl::Impl(int p)
    : wantPort(p),
      frame("fake google", {[this] { reset(); }, [this](const Json& j) -> Result<> {
                              // Replaces the whole document; normalize() then adds the collections
                              // a seed left out. The code and token maps are not touched here.
                              state = j;
                              normalize();
                              return {};
                            },
                            [this] { return state; }},
            [this](const httplib::Request& req, httplib::Response& res,
                   const std::multimap<std::string, std::string>& query, bool ok) { api(req, res, query, ok); }) {
  reset();
}

// Gives each listed key an array, replacing values of another type with an empty one. Optional
// keys such as "user", "oauth" and "accessTokens" are not filled in, so their readers test for
// them.
void Impl::normalize() {
  if (!state.is_object()) state = Json::object();
  for (const char* k : {"taskLists", "calendars", "connections", "otherContacts", "spreadsheets", "presentations",
                        "conferenceRecords", "documents", "batchUpdates", "files", "drives", "changes"}) {
    if (!state.contains(k) || !state[k].is_array()) state[k] = Json::array();
  }
}

// clockMs is deliberately not among the things cleared here, so stamps keep rising across a reset.
void Impl::reset() {
  state = Json::object();
  normalize();
  codes.clear();
  accessTokens.clear();
  refreshTokens.clear();
}

std::string Impl::stamp() {
  long long now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // Makes stamps strictly increasing: two calls within millisecond 1000 give 1000 and 1001, and a
  // clock set back still yields a later stamp. Under rapid calls the stamp can run ahead of real
  // time.
  clockMs = std::max(now, clockMs + 1);
  return FormatRFC3339(SysTime(std::chrono::milliseconds(clockMs)), false, base::Fraction::kMillis);
}

void Impl::add(std::string method, std::string pattern, Handler h, bool bearer) {
  routes.add(std::move(method), std::move(pattern), std::move(h), bearer);
}

void Impl::api(const httplib::Request& req, httplib::Response& res,
               const std::multimap<std::string, std::string>& query, bool ok) {
  std::string rawPath = testing::PathOf(req.target);
  Call c{*this, req, res, {}, query, std::nullopt};
  if (!ok) return c.Fail(400, "Malformed query escape", "invalid");

  std::vector<std::string> segs = testing::SplitPath(rawPath);
  // Decoding comes after splitting, so an escaped slash (%2F) stays inside its segment and does
  // not create a new one.
  for (auto& s : segs) {
    s = percentDecode(s, false, ok);
    if (!ok) return c.Fail(400, "Malformed path escape", "invalid");
  }
  auto match = routes.find(req.method, testing::HostOf(req), segs);
  if (const auto* r = match.route) {
    // The token is checked before the body is parsed, so a request with both a bad token and bad
    // JSON gets 401.
    if (r->guarded) {
      std::string auth = req.get_header_value("Authorization");
      bool valid = false;
      if (base::HasPrefix(auth, "Bearer ")) {
        auto t = auth.substr(7);
        auto it = accessTokens.find(t);
        // An expiry of 0 means the token does not expire, as with GrantToken; any other must lie
        // strictly after the current second.
        if (it != accessTokens.end()) valid = it->second == 0 || it->second > unixNow();
        // A seeded state can list further tokens as plain strings, which carry no expiry.
        if (!valid && state.contains("accessTokens") && state["accessTokens"].is_array()) {
          for (const auto& s : state["accessTokens"]) valid = valid || (s.is_string() && s.get<std::string>() == t);
        }
      }
      if (!valid) {
        res.set_header("WWW-Authenticate", "Bearer realm=\"https://accounts.google.com/\", error=\"invalid_token\"");
        return c.Fail(401,
                      "Request had invalid authentication credentials. Expected OAuth 2 access token, login cookie "
                      "or other valid authentication credential.",
                      "authError");
      }
    }
    c.args = std::move(match.args);
    // The prefix test lets "application/json; charset=utf-8" through. Other bodies are not parsed,
    // and handlers read them raw from c.req, as /token does with its form.
    if (!req.body.empty() &&
        base::HasPrefix(base::AsciiLower(req.get_header_value("Content-Type")), "application/json")) {
      auto parsed = ParseJson(req.body);
      if (!parsed) return c.Fail(400, "Invalid JSON payload received. " + parsed.error().Message(), "parseError");
      c.body = *parsed;
    }
    r->handler(c);
    return;
  }
  // A path that is known but not for this method gets 405, and an unknown one 404.
  if (match.pathKnown) return c.Fail(405, "Method " + req.method + " not allowed", "methodNotAllowed");
  c.NotFound("The requested URL " + rawPath + " was not found on this server.");
}

// ---- OAuth ----

void Impl::addOAuthRoutes() {
  // Looks in state on each call, so settings seeded after the routes were registered still take
  // effect. A missing or non-string value yields the default.
  auto oauthConf = [this](const char* key, const std::string& def) {
    if (state.contains("oauth") && state["oauth"].is_object() && state["oauth"].contains(key) &&
        state["oauth"][key].is_string()) {
      return state["oauth"][key].get<std::string>();
    }
    return def;
  };
  // OAuth errors are flat, with error as a string, unlike the nested object from Call::Fail.
  auto oauthError = [](Call& c, int status, const std::string& code, const std::string& desc) {
    c.Reply(status, {{"error", code}, {"error_description", desc}});
  };
  auto user = [this] {
    return state.contains("user") ? state["user"]
                                  : Json{{"id", "100000000000000000001"},
                                         {"email", "user@example.com"},
                                         {"verified_email", true},
                                         {"name", "Fake User"}};
  };
  // An OpenID ID token (unsigned: nothing checks it) when openid was granted.
  auto idToken = [user](const std::string& clientId, const std::string& scope) -> std::optional<std::string> {
    // Padding both strings with spaces matches whole words only: "openid email" counts, "myopenid"
    // does not.
    if ((" " + scope + " ").find(" openid ") == std::string::npos) return std::nullopt;
    Json u = user();
    Json claims{{"iss", "https://accounts.google.com"},
                {"aud", clientId},
                {"sub", u.value("id", "")},
                {"email", u.value("email", "")},
                {"iat", unixNow()}};
    // The final dot keeps the three-part token form with an empty signature.
    return base::Base64URLEncode(R"({"alg":"none","typ":"JWT"})") + "." + base::Base64URLEncode(DumpJson(claims)) + ".";
  };
  // Stores an absolute expiry but returns the lifetime for expires_in. A configured lifetime of 0
  // yields a token that api() already rejects, which forces a client to refresh.
  auto issue = [this](const std::string& scope) {
    std::string at = nextId("fake-access-") + "-" + testing::RandomHex(4);
    long long life = 3599;
    if (state.contains("oauth") && state["oauth"].is_object() && state["oauth"].contains("accessTokenLifetimeSec")) {
      life = state["oauth"]["accessTokenLifetimeSec"].get<long long>();
    }
    accessTokens[at] = unixNow() + life;
    (void)scope;
    return std::make_pair(at, life);
  };

  // The consenting browser: checks the request, then redirects back at once.
  add(
      "GET", "/o/oauth2/auth",
      [this, oauthConf](Call& c) {
        auto page = [&](int status, const std::string& text) {
          c.res.status = status;
          c.res.set_content(text, "text/plain; charset=UTF-8");
        };
        if (c.Param("client_id") != oauthConf("clientId", "fake-client-id"))
          return page(401, "Error 401: invalid_client");
        std::string redirect = c.Param("redirect_uri");
        bool loopback = false;
        for (const char* prefix : {"http://127.0.0.1:", "http://[::1]:", "http://localhost:"}) {
          if (base::HasPrefix(redirect, prefix)) loopback = true;
        }
        if (!loopback) return page(400, "Error 400: redirect_uri_mismatch");
        if (c.Param("response_type") != "code") return page(400, "Error 400: unsupported_response_type");
        // A SHA-256 hash has 32 bytes, or 256 bits; at 6 bits per character that takes 43 unpadded
        // base64url characters.
        if (c.Param("code_challenge_method") != "S256" || c.Param("code_challenge").size() < 43) {
          return page(400, "Error 400: invalid_request (PKCE with S256 required)");
        }
        std::string sep = redirect.find('?') == std::string::npos ? "?" : "&";
        std::string consentError = oauthConf("consentError", "");
        std::string stateParam = base::QueryEscape(c.Param("state"));
        // A configured consentError plays a refused consent: the browser is sent back with the
        // error and state, and no code is stored.
        if (!consentError.empty()) {
          c.res.set_redirect(redirect + sep + "error=" + base::QueryEscape(consentError) + "&state=" + stateParam);
          return;
        }
        std::string code = nextId("fake-code-") + "-" + testing::RandomHex(4);
        std::string scope = c.Param("scope");
        // Keeps the redirect and challenge for /token to compare. A configured scope overrides the
        // requested one, so a test can grant less than was asked.
        codes[code] = {c.Param("client_id"), redirect, c.Param("code_challenge"), oauthConf("scope", scope)};
        c.res.set_redirect(redirect + sep + "code=" + code + "&state=" + stateParam +
                           "&scope=" + base::QueryEscape(codes[code].scope));
      },
      false);

  add(
      "POST", "/token",
      [this, oauthConf, oauthError, issue, idToken](Call& c) {
        bool ok = true;
        std::multimap<std::string, std::string> form = parseForm(c.req.body, ok);
        auto f = [&](const char* k) {
          auto it = form.find(k);
          return it == form.end() ? std::string() : it->second;
        };
        if (!ok) return oauthError(c, 400, "invalid_request", "Malformed form body");
        // Client credentials are checked before the code is looked up, so a wrong secret does not
        // use the code up.
        if (f("client_id") != oauthConf("clientId", "fake-client-id") ||
            f("client_secret") != oauthConf("clientSecret", "fake-client-secret")) {
          return oauthError(c, 401, "invalid_client", "The OAuth client was not found.");
        }
        std::string grant = f("grant_type");
        if (grant == "authorization_code") {
          auto it = codes.find(f("code"));
          if (it == codes.end()) return oauthError(c, 400, "invalid_grant", "Malformed auth code.");
          // Copied because the erase below destroys the entry. Erasing before the remaining checks
          // means a wrong redirect or verifier also spends the code.
          PendingCode pc = it->second;
          codes.erase(it);  // a code is good for one exchange only
          if (pc.redirectUri != f("redirect_uri")) return oauthError(c, 400, "redirect_uri_mismatch", "Bad Request");
          // Hashing the verifier must reproduce the challenge from the consent request, which ties
          // the exchange to whoever began it.
          if (f("code_verifier").empty() || s256(f("code_verifier")) != pc.challenge) {
            return oauthError(c, 400, "invalid_grant", "Invalid code verifier.");
          }
          auto [at, life] = issue(pc.scope);
          std::string rt = nextId("fake-refresh-") + "-" + testing::RandomHex(4);
          refreshTokens[rt] = pc.scope;
          Json reply{{"access_token", at},
                     {"expires_in", life},
                     {"refresh_token", rt},
                     {"scope", pc.scope},
                     {"token_type", "Bearer"}};
          if (auto id = idToken(pc.clientId, pc.scope)) reply["id_token"] = *id;
          return c.Reply(200, reply);
        }
        if (grant == "refresh_token") {
          auto it = refreshTokens.find(f("refresh_token"));
          if (it == refreshTokens.end())
            return oauthError(c, 400, "invalid_grant", "Token has been expired or revoked.");
          // The refresh token is neither replaced nor removed, so the reply carries none and the
          // client goes on using the old one. The scope stays as first granted.
          auto [at, life] = issue(it->second);
          Json reply{{"access_token", at}, {"expires_in", life}, {"scope", it->second}, {"token_type", "Bearer"}};
          if (auto id = idToken(f("client_id"), it->second)) reply["id_token"] = *id;
          return c.Reply(200, reply);
        }
        oauthError(c, 400, "unsupported_grant_type", "Invalid grant_type: " + grant);
      },
      false);

  // Shares user() with the ID token, so both describe the same seeded account.
  add("GET", "/oauth2/v2/userinfo", [user](Call& c) { c.Reply(200, user()); });
}

// ---- FakeGoogle ----

FakeGoogle::FakeGoogle(int port) : impl_(std::make_unique<Impl>(port)) {
  Impl& m = *impl_;
  m.addOAuthRoutes();
  m.addTasksRoutes();
  m.addCalendarRoutes();
  m.addPeopleRoutes();
  m.addSheetsRoutes();
  m.addSlidesRoutes();
  m.addMeetRoutes();
  m.addDocsRoutes();
  m.addDriveRoutes();
  m.addPermissionRoutes();
  m.addHealthRoutes();
}

// Stops the server while impl_ still exists, since the frame's callbacks and the handlers point
// into it.
FakeGoogle::~FakeGoogle() { Stop(); }

Result<> FakeGoogle::Start() {
  // TRY returns early if listening fails, leaving port as it was. On success port holds what
  // Listen returned.
  impl_->port = TRY(impl_->frame.Listen(std::make_unique<httplib::Server>(), impl_->wantPort));
  return {};
}

void FakeGoogle::Stop() { impl_->frame.Stop(); }

int FakeGoogle::Port() const { return impl_->port; }
std::string FakeGoogle::BaseURL() const { return impl_->baseURL(); }
const std::string& FakeGoogle::Token() const { return impl_->frame.Token(); }

void FakeGoogle::Reset() { impl_->frame.Reset(); }
Result<> FakeGoogle::Seed(const Json& state) { return impl_->frame.Seed(state); }
void FakeGoogle::Script(Rule rule) { impl_->frame.Script(std::move(rule)); }
Json FakeGoogle::Requests() const { return impl_->frame.Requests(); }
Json FakeGoogle::State() const {
  // The copy is finished before the lock is released, so later changes do not reach the caller's
  // Json.
  std::lock_guard lock(impl_->frame.mu);
  return impl_->state;
}
// Gives a test a working token without the OAuth flow. Expiry 0 keeps it valid until reset()
// clears the map, and State() does not show it because the map is outside state.
std::string FakeGoogle::GrantToken() {
  std::lock_guard lock(impl_->frame.mu);
  std::string t = impl_->nextId("fake-access-") + "-" + testing::RandomHex(4);
  impl_->accessTokens[t] = 0;
  return t;
}
std::size_t FakeGoogle::Connections() const { return impl_->frame.Connections(); }

}  // namespace zz::fake_google
