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

std::string randomHex(std::size_t bytes) {
  std::string raw(bytes, '\0');
  if (::getrandom(raw.data(), raw.size(), 0) != static_cast<ssize_t>(raw.size())) {
    for (auto& c : raw) c = static_cast<char>(std::rand());
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char c : raw) {
    out.push_back(hex[c >> 4]);
    out.push_back(hex[c & 15]);
  }
  return out;
}

bool sameText(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  unsigned char d = 0;
  for (std::size_t i = 0; i < a.size(); ++i) d |= static_cast<unsigned char>(a[i] ^ b[i]);
  return d == 0;
}

// BASE64URL(SHA256(verifier)) without padding: the S256 code challenge.
std::string s256(std::string_view verifier) { return base::Base64URLEncode(base::Sha256(verifier)); }

long long unixNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Closes the connection a request came on, from under the server: finds its
// socket by the two ports and shuts it down with a reset.
void dropConnection(int localPort, int remotePort) {
  DIR* d = ::opendir("/proc/self/fd");
  if (!d) return;
  while (dirent* e = ::readdir(d)) {
    int fd = std::atoi(e->d_name);
    if (fd <= 2) continue;
    sockaddr_storage peer{}, self{};
    socklen_t pl = sizeof peer, sl = sizeof self;
    if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &pl) != 0) continue;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &sl) != 0) continue;
    auto portOf = [](const sockaddr_storage& a) {
      if (a.ss_family == AF_INET) return static_cast<int>(ntohs(reinterpret_cast<const sockaddr_in&>(a).sin_port));
      if (a.ss_family == AF_INET6) return static_cast<int>(ntohs(reinterpret_cast<const sockaddr_in6&>(a).sin6_port));
      return -1;
    };
    if (portOf(peer) != remotePort || portOf(self) != localPort) continue;
    linger lg{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
    ::shutdown(fd, SHUT_RDWR);
  }
  ::closedir(d);
}

bool pathMatches(const std::string& pattern, const std::string& path) {
  if (!pattern.empty() && pattern.back() == '*') return base::HasPrefix(path, pattern.substr(0, pattern.size() - 1));
  return pattern == path;
}

std::string pathOf(const std::string& target) { return target.substr(0, target.find('?')); }

std::vector<std::string> splitPath(const std::string& p) {
  std::vector<std::string> out;
  std::size_t i = 1;
  while (i <= p.size()) {
    auto j = p.find('/', i);
    if (j == std::string::npos) j = p.size();
    out.push_back(p.substr(i, j - i));
    i = j + 1;
  }
  return out;
}

Json headersJson(const httplib::Headers& hs) {
  Json h = Json::object();
  for (const auto& [k, v] : hs) {
    auto key = base::AsciiLower(k);
    if (key == "remote_addr" || key == "remote_port" || key == "local_addr" || key == "local_port") continue;
    h[key] = v;
  }
  return h;
}

Json bodyJson(const httplib::Request& req) {
  if (req.body.empty()) return nullptr;
  auto ct = base::AsciiLower(req.get_header_value("Content-Type"));
  if (base::HasPrefix(ct, "multipart/")) {
    if (auto parts = splitMultipart(req.get_header_value("Content-Type"), req.body)) {
      Json out = Json::array();
      for (const auto& p : *parts) {
        Json part = {{"headers", Json::object()}};
        for (const auto& [k, v] : p.headers) part["headers"][k] = v;
        auto parsed = ParseJson(p.body);
        part["body"] = parsed ? *parsed : Json(p.body);
        out.push_back(std::move(part));
      }
      return out;
    }
  }
  if (auto parsed = ParseJson(req.body)) return *parsed;
  return req.body;
}

}  // namespace

// ---- Call ----

std::string Call::Param(const std::string& key) const {
  auto it = query.find(key);
  return it == query.end() ? "" : it->second;
}
bool Call::HasParam(const std::string& key) const { return query.count(key) > 0; }

void Call::Reply(int status, const zz::Json& j) {
  res.status = status;
  res.set_content(DumpJson(j), "application/json; charset=UTF-8");
}

void Call::Fail(int status, const std::string& message, const std::string& reason) {
  static const std::map<int, std::string> statuses = {
      {400, "INVALID_ARGUMENT"},   {401, "UNAUTHENTICATED"}, {403, "PERMISSION_DENIED"},
      {404, "NOT_FOUND"},          {409, "ALREADY_EXISTS"},  {412, "FAILED_PRECONDITION"},
      {429, "RESOURCE_EXHAUSTED"}, {500, "INTERNAL"},        {503, "UNAVAILABLE"}};
  zz::Json err = {{"code", status}, {"message", message}};
  auto it = statuses.find(status);
  err["status"] = it == statuses.end() ? "UNKNOWN" : it->second;
  if (!reason.empty())
    err["errors"] = zz::Json::array({{{"message", message}, {"domain", "global"}, {"reason", reason}}});
  Reply(status, {{"error", err}});
}

void Call::NotFound(const std::string& what) { Fail(404, what, "notFound"); }

// ---- helpers ----

Json& arrayAt(Json& obj, const std::string& key) {
  if (!obj.is_object()) obj = Json::object();
  auto& a = obj[key];
  if (!a.is_array()) a = Json::array();
  return a;
}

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
      arr.erase(it);
      return true;
    }
  }
  return false;
}

Json without(const Json& obj, std::initializer_list<const char*> keys) {
  Json out = obj;
  if (out.is_object()) {
    for (const char* k : keys) out.erase(k);
  }
  return out;
}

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
      mergePatch(target[it.key()], *it);
    }
  }
}

void page(Call& c, const Json& items, const std::string& listKey, std::size_t defaultSize, Json extra) {
  std::size_t size = defaultSize;
  std::string sz = c.HasParam("pageSize") ? c.Param("pageSize") : c.Param("maxResults");
  if (!sz.empty()) {
    char* end = nullptr;
    long v = std::strtol(sz.c_str(), &end, 10);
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
  Json out = std::move(extra);
  Json list = Json::array();
  for (std::size_t i = off; i < items.size() && list.size() < size; ++i) list.push_back(items[i]);
  out[listKey] = std::move(list);
  if (off + size < items.size()) out["nextPageToken"] = "page-" + std::to_string(off + size);
  c.Reply(200, out);
}

std::multimap<std::string, std::string> parseForm(const std::string& b, bool& ok) {
  std::multimap<std::string, std::string> form;
  for (std::size_t i = 0; i < b.size();) {
    auto j = b.find('&', i);
    if (j == std::string::npos) j = b.size();
    auto kv = std::string_view(b).substr(i, j - i);
    i = j + 1;
    auto eq = kv.find('=');
    form.emplace(percentDecode(kv.substr(0, eq), true, ok),
                 eq == std::string_view::npos ? "" : percentDecode(kv.substr(eq + 1), true, ok));
  }
  return form;
}

std::string percentDecode(std::string_view s, bool plusIsSpace, bool& ok) {
  auto hexv = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      int a = i + 2 < s.size() ? hexv(s[i + 1]) : -1, b = i + 2 < s.size() ? hexv(s[i + 2]) : -1;
      if (a < 0 || b < 0) {
        ok = false;
        return out;
      }
      out.push_back(static_cast<char>(a * 16 + b));
      i += 2;
    } else if (s[i] == '+' && plusIsSpace) {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::optional<std::vector<Part>> splitMultipart(const std::string& contentType, const std::string& body) {
  auto pos = base::AsciiLower(contentType).find("boundary=");
  if (pos == std::string::npos) return std::nullopt;
  std::string boundary = contentType.substr(pos + 9);
  boundary = boundary.substr(0, boundary.find(';'));
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"')
    boundary = boundary.substr(1, boundary.size() - 2);
  if (boundary.empty()) return std::nullopt;
  std::string delim = "--" + boundary;
  std::vector<Part> parts;
  std::size_t at = body.find(delim);
  if (at == std::string::npos) return std::nullopt;
  for (;;) {
    at += delim.size();
    if (body.compare(at, 2, "--") == 0) return parts;  // the closing delimiter
    if (body.compare(at, 2, "\r\n") != 0) return std::nullopt;
    at += 2;
    std::size_t next = body.find("\r\n" + delim, at);
    if (next == std::string::npos) return std::nullopt;
    std::string raw = body.substr(at, next - at);
    auto split = raw.find("\r\n\r\n");
    Part p;
    std::string head = split == std::string::npos ? raw : raw.substr(0, split);
    p.body = split == std::string::npos ? "" : raw.substr(split + 4);
    std::size_t i = 0;
    while (i < head.size()) {
      auto j = head.find("\r\n", i);
      if (j == std::string::npos) j = head.size();
      auto line = head.substr(i, j - i);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        p.headers[base::AsciiLower(line.substr(0, colon))] = std::string(base::TrimSpace(line.substr(colon + 1)));
      }
      i = j + 2;
    }
    parts.push_back(std::move(p));
    at = next + 2;
  }
}

Result<Rule> RuleFromJson(const Json& j) {
  if (!j.is_object()) return Error("fake google: a rule is a JSON object");
  Rule r;
  try {
    r.method = j.value("method", std::string("*"));
    r.path = j.value("path", std::string());
    r.times = j.value("times", 1);
    r.status = j.value("status", 0);
    if (j.contains("body")) r.body = j["body"].is_string() ? j["body"].get<std::string>() : DumpJson(j["body"]);
    if (j.contains("headers")) {
      for (auto it = j["headers"].begin(); it != j["headers"].end(); ++it)
        r.headers.emplace_back(it.key(), it->get<std::string>());
    }
    r.delayMs = j.value("delayMs", 0);
    r.drop = j.value("drop", std::string());
    r.skip = j.value("skip", 0);
  } catch (const std::exception& e) {
    return Errorf("fake google: bad rule: {}", e.what());
  }
  if (r.path.empty()) return Error("fake google: a rule needs a path");
  if (!r.drop.empty() && r.drop != "before" && r.drop != "after")
    return Error("fake google: drop is \"before\" or \"after\"");
  return r;
}

// ---- Impl ----

Impl::Impl(int p) : wantPort(p), token(randomHex(16)) { reset(); }

void Impl::normalize() {
  if (!state.is_object()) state = Json::object();
  for (const char* k : {"taskLists", "calendars", "connections", "otherContacts", "spreadsheets", "presentations",
                        "conferenceRecords", "documents", "batchUpdates", "files", "drives", "changes"}) {
    if (!state.contains(k) || !state[k].is_array()) state[k] = Json::array();
  }
}

void Impl::reset() {
  state = Json::object();
  normalize();
  rules.clear();
  log = Json::array();
  connections.clear();
  codes.clear();
  accessTokens.clear();
  refreshTokens.clear();
}

std::string Impl::stamp() {
  long long now =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  clockMs = std::max(now, clockMs + 1);
  return FormatRFC3339(SysTime(std::chrono::milliseconds(clockMs)), false, base::Fraction::kMillis);
}

void Impl::add(std::string method, std::string pattern, Handler h, bool bearer) {
  routes.push_back({std::move(method), splitPath(pattern), std::move(h), bearer});
}

bool Impl::control(const httplib::Request& req, httplib::Response& res) {
  std::string path = pathOf(req.target);
  if (!base::HasPrefix(path, "/__fake/")) return false;
  std::string given = req.get_header_value("X-Fake-Token");
  if (given.empty() && req.has_param("token")) given = req.get_param_value("token");
  auto send = [&](int status, const Json& j) {
    res.status = status;
    res.set_content(DumpJson(j), "application/json");
  };
  if (!sameText(given, token)) {
    send(403, {{"error", "forbidden"}});
    return true;
  }
  std::lock_guard lock(mu);
  std::string what = path.substr(8);
  if (what == "reset" && req.method == "POST") {
    reset();
    send(200, Json::object());
  } else if (what == "seed" && req.method == "POST") {
    auto j = ParseJson(req.body);
    if (!j || !j->is_object()) return send(400, {{"error", "the state is a JSON object"}}), true;
    state = *j;
    normalize();
    send(200, Json::object());
  } else if (what == "script" && req.method == "POST") {
    auto j = ParseJson(req.body);
    if (!j) return send(400, {{"error", j.error().Message()}}), true;
    Json list = j->is_array() ? *j : Json::array({*j});
    std::vector<Rule> added;
    for (const auto& r : list) {
      auto rule = RuleFromJson(r);
      if (!rule) return send(400, {{"error", rule.error().Message()}}), true;
      added.push_back(*rule);
    }
    rules.insert(rules.end(), added.begin(), added.end());
    send(200, Json::object());
  } else if (what == "requests" && req.method == "GET") {
    send(200, log);
  } else if (what == "state" && req.method == "GET") {
    send(200, state);
  } else {
    send(404, {{"error", "no such control route"}});
  }
  return true;
}

void Impl::dispatch(const httplib::Request& req, httplib::Response& res) {
  if (control(req, res)) return;
  std::string rawPath = pathOf(req.target);
  std::string rawQuery = req.target.size() > rawPath.size() ? req.target.substr(rawPath.size() + 1) : "";

  // A scripted rule, consumed under the lock; its wait happens outside it.
  std::optional<Rule> hit;
  {
    std::lock_guard lock(mu);
    for (auto& r : rules) {
      if (r.times > 0 && r.drop != "before" && (r.method == "*" || r.method == req.method) &&
          pathMatches(r.path, rawPath)) {
        if (r.skip > 0) {
          --r.skip;
          continue;
        }
        --r.times;
        hit = r;
        break;
      }
    }
    std::erase_if(rules, [](const Rule& r) { return r.times <= 0; });
  }
  if (hit && hit->delayMs > 0) std::this_thread::sleep_for(std::chrono::milliseconds(hit->delayMs));

  std::lock_guard lock(mu);
  Call c{*this, req, res, {}, {}, std::nullopt};
  bool ok = true;
  Json q = Json::object();
  for (std::size_t i = 0; i < rawQuery.size();) {
    auto j = rawQuery.find('&', i);
    if (j == std::string::npos) j = rawQuery.size();
    auto kv = std::string_view(rawQuery).substr(i, j - i);
    i = j + 1;
    if (kv.empty()) continue;
    auto eq = kv.find('=');
    std::string k = percentDecode(kv.substr(0, eq), true, ok);
    std::string v = eq == std::string_view::npos ? "" : percentDecode(kv.substr(eq + 1), true, ok);
    c.query.emplace(k, v);
    if (!q.contains(k)) {
      q[k] = v;
    } else {
      if (!q[k].is_array()) q[k] = Json::array({q[k]});
      q[k].push_back(v);
    }
  }
  connections.emplace(req.remote_addr, req.remote_port);
  log.push_back({{"method", req.method},
                 {"path", rawPath},
                 {"query", q},
                 {"headers", headersJson(req.headers)},
                 {"body", bodyJson(req)},
                 {"remotePort", req.remote_port}});
  if (hit) {
    if (hit->drop == "after") {
      dropConnection(port, req.remote_port);
      return;
    }
    if (hit->status) {
      res.status = hit->status;
      for (const auto& [k, v] : hit->headers) res.set_header(k, v);
      res.set_content(hit->body, "application/json; charset=UTF-8");
      return;
    }
  }
  if (!ok) return c.Fail(400, "Malformed query escape", "invalid");

  std::vector<std::string> segs = splitPath(rawPath);
  for (auto& s : segs) {
    s = percentDecode(s, false, ok);
    if (!ok) return c.Fail(400, "Malformed path escape", "invalid");
  }
  bool pathKnown = false;
  for (const auto& r : routes) {
    if (r.segments.size() != segs.size()) continue;
    std::vector<std::string> args;
    bool match = true;
    for (std::size_t i = 0; i < segs.size() && match; ++i) {
      const auto& p = r.segments[i];
      if (p == "{}") {
        args.push_back(segs[i]);
      } else if (base::HasPrefix(p, "{}:")) {
        auto verb = p.substr(2);
        match = segs[i].size() > verb.size() && base::HasSuffix(segs[i], verb);
        if (match) args.push_back(segs[i].substr(0, segs[i].size() - verb.size()));
      } else {
        match = p == segs[i];
      }
    }
    if (!match) continue;
    pathKnown = true;
    if (r.method != req.method) continue;
    if (r.bearer) {
      std::string auth = req.get_header_value("Authorization");
      bool valid = false;
      if (base::HasPrefix(auth, "Bearer ")) {
        auto t = auth.substr(7);
        auto it = accessTokens.find(t);
        if (it != accessTokens.end()) valid = it->second == 0 || it->second > unixNow();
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
    c.args = std::move(args);
    if (!req.body.empty() &&
        base::HasPrefix(base::AsciiLower(req.get_header_value("Content-Type")), "application/json")) {
      auto parsed = ParseJson(req.body);
      if (!parsed) return c.Fail(400, "Invalid JSON payload received. " + parsed.error().Message(), "parseError");
      c.body = *parsed;
    }
    r.handler(c);
    return;
  }
  if (pathKnown) return c.Fail(405, "Method " + req.method + " not allowed", "methodNotAllowed");
  c.NotFound("The requested URL " + rawPath + " was not found on this server.");
}

// ---- OAuth ----

void Impl::addOAuthRoutes() {
  auto oauthConf = [this](const char* key, const std::string& def) {
    if (state.contains("oauth") && state["oauth"].is_object() && state["oauth"].contains(key) &&
        state["oauth"][key].is_string()) {
      return state["oauth"][key].get<std::string>();
    }
    return def;
  };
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
    if ((" " + scope + " ").find(" openid ") == std::string::npos) return std::nullopt;
    Json u = user();
    Json claims{{"iss", "https://accounts.google.com"},
                {"aud", clientId},
                {"sub", u.value("id", "")},
                {"email", u.value("email", "")},
                {"iat", unixNow()}};
    return base::Base64URLEncode(R"({"alg":"none","typ":"JWT"})") + "." + base::Base64URLEncode(DumpJson(claims)) + ".";
  };
  auto issue = [this](const std::string& scope) {
    std::string at = nextId("fake-access-") + "-" + randomHex(4);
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
        if (c.Param("code_challenge_method") != "S256" || c.Param("code_challenge").size() < 43) {
          return page(400, "Error 400: invalid_request (PKCE with S256 required)");
        }
        std::string sep = redirect.find('?') == std::string::npos ? "?" : "&";
        std::string consentError = oauthConf("consentError", "");
        std::string stateParam = base::QueryEscape(c.Param("state"));
        if (!consentError.empty()) {
          c.res.set_redirect(redirect + sep + "error=" + base::QueryEscape(consentError) + "&state=" + stateParam);
          return;
        }
        std::string code = nextId("fake-code-") + "-" + randomHex(4);
        std::string scope = c.Param("scope");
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
        if (f("client_id") != oauthConf("clientId", "fake-client-id") ||
            f("client_secret") != oauthConf("clientSecret", "fake-client-secret")) {
          return oauthError(c, 401, "invalid_client", "The OAuth client was not found.");
        }
        std::string grant = f("grant_type");
        if (grant == "authorization_code") {
          auto it = codes.find(f("code"));
          if (it == codes.end()) return oauthError(c, 400, "invalid_grant", "Malformed auth code.");
          PendingCode pc = it->second;
          codes.erase(it);  // a code is good for one exchange only
          if (pc.redirectUri != f("redirect_uri")) return oauthError(c, 400, "redirect_uri_mismatch", "Bad Request");
          if (f("code_verifier").empty() || s256(f("code_verifier")) != pc.challenge) {
            return oauthError(c, 400, "invalid_grant", "Invalid code verifier.");
          }
          auto [at, life] = issue(pc.scope);
          std::string rt = nextId("fake-refresh-") + "-" + randomHex(4);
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
          auto [at, life] = issue(it->second);
          Json reply{{"access_token", at}, {"expires_in", life}, {"scope", it->second}, {"token_type", "Bearer"}};
          if (auto id = idToken(f("client_id"), it->second)) reply["id_token"] = *id;
          return c.Reply(200, reply);
        }
        oauthError(c, 400, "unsupported_grant_type", "Invalid grant_type: " + grant);
      },
      false);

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
  // Replaces cpp-httplib's SO_REUSEPORT, so a taken port stays taken.
  m.svr.set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  m.svr.set_keep_alive_max_count(1000000);
  m.svr.set_keep_alive_timeout(30);
  m.svr.set_tcp_nodelay(true);
  m.svr.new_task_queue = [] { return new httplib::ThreadPool(32); };
  m.svr.set_pre_routing_handler([&m](const httplib::Request& req, httplib::Response&) {
    std::string path = pathOf(req.target);
    bool drop = false;
    {
      std::lock_guard lock(m.mu);
      for (auto& r : m.rules) {
        if (r.times > 0 && r.drop == "before" && (r.method == "*" || r.method == req.method) &&
            pathMatches(r.path, path)) {
          if (r.skip > 0) {
            --r.skip;
            continue;
          }
          --r.times;
          drop = true;
          break;
        }
      }
      std::erase_if(m.rules, [](const Rule& r) { return r.times <= 0; });
      if (drop) {
        m.log.push_back(
            {{"method", req.method}, {"path", path}, {"dropped", "before"}, {"remotePort", req.remote_port}});
        m.connections.emplace(req.remote_addr, req.remote_port);
      }
    }
    if (!drop) return httplib::Server::HandlerResponse::Unhandled;
    dropConnection(m.port, req.remote_port);
    return httplib::Server::HandlerResponse::Handled;
  });
  auto h = [&m](const httplib::Request& req, httplib::Response& res) { m.dispatch(req, res); };
  m.svr.Get(".*", h);
  m.svr.Post(".*", h);
  m.svr.Put(".*", h);
  m.svr.Patch(".*", h);
  m.svr.Delete(".*", h);
  m.svr.Options(".*", h);
}

FakeGoogle::~FakeGoogle() { Stop(); }

Result<> FakeGoogle::Start() {
  Impl& m = *impl_;
  if (m.wantPort) {
    if (!m.svr.bind_to_port("127.0.0.1", m.wantPort))
      return Errorf("fake google: cannot listen on 127.0.0.1:{}", m.wantPort);
    m.port = m.wantPort;
  } else {
    m.port = m.svr.bind_to_any_port("127.0.0.1");
    if (m.port <= 0) return Error("fake google: cannot listen on 127.0.0.1");
  }
  m.th = std::thread([&m] { m.svr.listen_after_bind(); });
  while (!m.svr.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return {};
}

void FakeGoogle::Stop() {
  Impl& m = *impl_;
  if (m.th.joinable()) {
    m.svr.stop();
    m.th.join();
  }
}

int FakeGoogle::Port() const { return impl_->port; }
std::string FakeGoogle::BaseURL() const { return impl_->baseURL(); }
const std::string& FakeGoogle::Token() const { return impl_->token; }

void FakeGoogle::Reset() {
  std::lock_guard lock(impl_->mu);
  impl_->reset();
}
Result<> FakeGoogle::Seed(const Json& state) {
  if (!state.is_object()) return Error("fake google: the state is a JSON object");
  std::lock_guard lock(impl_->mu);
  impl_->state = state;
  impl_->normalize();
  return {};
}
void FakeGoogle::Script(Rule rule) {
  std::lock_guard lock(impl_->mu);
  impl_->rules.push_back(std::move(rule));
}
Json FakeGoogle::Requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log;
}
Json FakeGoogle::State() const {
  std::lock_guard lock(impl_->mu);
  return impl_->state;
}
std::string FakeGoogle::GrantToken() {
  std::lock_guard lock(impl_->mu);
  std::string t = impl_->nextId("fake-access-") + "-" + randomHex(4);
  impl_->accessTokens[t] = 0;
  return t;
}
std::size_t FakeGoogle::Connections() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections.size();
}

}  // namespace zz::fake_google
