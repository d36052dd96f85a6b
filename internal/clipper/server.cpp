/*
 * Answers the browser extensions' requests on the loopback port. A request first passes the gate,
 * which checks peer, origin, integration switch, token and clip rate in that order and either
 * replies itself or leaves the authenticated browser in req.local for the handler. One route table
 * drives both the gate's lookup and the list given to the listener, so the two cannot drift apart.
 * Core holds the state that handlers use and is owned jointly by them and the Server, while the
 * Server alone owns the listener and its port.
 */
#include "internal/clipper/server.h"

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"
#include "internal/clipper/routes.h"
#include "internal/version/version.h"

namespace zz::clipper {

using platform::LoopbackReply;
using platform::LoopbackRequest;

namespace {

// Body limit for the pairing exchange and open-note; a longer body is answered with 400. The other
// routes keep the configured maxBody.
constexpr std::size_t kSmallBodyCap = 4096;
constexpr int kClipBodiesAtOnce = 4;
// A browser compares the real request with these two lists after its preflight, so a route with a
// new method or request header also needs an entry here.
constexpr const char* kAllowMethods = "GET, POST, DELETE, OPTIONS";
constexpr const char* kAllowHeaders = "Authorization, Content-Type, X-Zariva-Protocol";

// Both kinds need the integration switched on; kBearer also needs a valid token.
enum class Access { kSwitch, kBearer };

// The member pointer lets a row name its handler in the configuration and in the built-in set
// alike.
struct Route {
  const char* method;
  const char* path;  // a final "*" takes any rest
  Access access;
  AuthedHandler RouteHandlers::*handler;  // null: served here
};

const Route kRoutes[] = {
    {"POST", "/v1/pair", Access::kSwitch, nullptr},
    {"DELETE", "/v1/pair", Access::kBearer, nullptr},
    {"GET", "/v1/zedizedus", Access::kBearer, &RouteHandlers::listZedizedus},
    {"GET", "/v1/zedizedus/suggest", Access::kBearer, &RouteHandlers::suggestZedizedus},
    {"GET", "/v1/tags", Access::kBearer, &RouteHandlers::listTags},
    {"POST", "/v1/clips", Access::kBearer, &RouteHandlers::createClip},
    {"GET", "/v1/clips/*", Access::kBearer, &RouteHandlers::getClip},
    {"GET", "/v1/search", Access::kBearer, &RouteHandlers::searchNotes},
    {"POST", "/v1/open-note", Access::kBearer, &RouteHandlers::openNote},
};

const Route* findRoute(const LoopbackRequest& req) {
  for (const auto& r : kRoutes) {
    if (req.method != r.method) continue;
    const std::string_view p = r.path;
    if (p.back() == '*' ? base::HasPrefix(req.path, p.substr(0, p.size() - 1)) : req.path == p) return &r;
  }
  return nullptr;
}

SysTime systemNow() { return std::chrono::system_clock::now(); }

}  // namespace

LoopbackReply Status(int status) { return LoopbackReply{status, "", "", {}}; }

LoopbackReply WriteJSON(int status, const nlohmann::json& value) {
  std::string body;
  try {
    // Bytes that are not UTF-8 become replacement characters here; in the strict mode they would
    // throw and turn the reply into a 500.
    body = value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  } catch (const nlohmann::json::exception&) {
    return Status(500);
  }
  return LoopbackReply{status, "application/json; charset=utf-8", std::move(body), {}};
}

struct Server::Core {
  explicit Core(ServerConfig c);
  // An empty result lets the request go on to its handler; a reply ends it.
  std::optional<LoopbackReply> gate(LoopbackRequest& req);
  LoopbackReply hello(const LoopbackRequest& req);
  LoopbackReply pairExchange(const LoopbackRequest& req);
  LoopbackReply pairRevoke(const LoopbackRequest& req);
  bool integrationEnabled() const;
  platform::LoopbackOptions options(const std::shared_ptr<Core>& self);

  ServerConfig cfg_;
  OriginPolicy origins_;
  RateLimiter rate_;
  // The hello answers, encoded once: unpaired, paired with no vault open,
  // paired with a vault open.
  LoopbackReply hellos_[3];
};

// cfg_ is declared before rate_ and so is ready when rate_ reads it. The default clock is only put
// into cfg_ in the body, which is why rate_ chooses its own fallback here.
Server::Core::Core(ServerConfig cfg)
    : cfg_(std::move(cfg)),
      rate_(cfg_.NowFunc ? cfg_.NowFunc : std::function<SysTime()>(systemNow)) {
  if (!cfg_.TokenStore) cfg_.TokenStore = std::make_shared<clipper::TokenStore>();
  if (cfg_.PublishedChromeIDs.empty()) cfg_.PublishedChromeIDs = {std::string(kBuiltinChromeID)};
  if (!cfg_.NowFunc) cfg_.NowFunc = systemNow;
  origins_ = OriginPolicy{cfg_.PublishedChromeIDs, cfg_.PublishedChromeIDsFunc, cfg_.DevExtensionID};
  hellos_[0] = WriteJSON(200, {{"app", "zariva-zedizedu"}, {"version", version::Get()}, {"paired", false}});
  for (const bool vaultOpen : {false, true}) {
    // false gives index 1 and true index 2, the order hello() relies on.
    hellos_[1 + vaultOpen] = WriteJSON(
        200, {{"app", "zariva-zedizedu"}, {"version", version::Get()}, {"paired", true}, {"vaultOpen", vaultOpen}});
  }
  // Comes after the defaults above, so the built-in handlers are made from a configuration with a
  // token store and a clock. Only empty entries are filled, so handlers the caller supplied stay.
  const RouteHandlers builtin = MakeRouteHandlers(cfg_);
  for (const auto& r : kRoutes) {
    if (r.handler && !(cfg_.Routes.*r.handler)) cfg_.Routes.*r.handler = builtin.*r.handler;
  }
}

Server::Server(ServerConfig cfg) : core_(std::make_shared<Core>(std::move(cfg))) {
  // The options own core_ through their handlers. They are kept in the Server and not in Core,
  // which would otherwise hold itself alive for good.
  opts_ = core_->options(core_);
}

Server::~Server() { (void)Stop(); }

// Without a callback the integration counts as switched on.
bool Server::Core::integrationEnabled() const { return !cfg_.IntegrationEnabled || cfg_.IntegrationEnabled(); }

std::optional<LoopbackReply> Server::Core::gate(LoopbackRequest& req) {
  if (!isLoopbackRemoteAddr(req.remoteAddr)) return Status(403);
  const std::string originHeader = req.Header("Origin");
  const std::string_view origin = base::TrimSpace(originHeader);
  if (!origin.empty()) {
    if (!isAllowedOrigin(origin, origins_)) return Status(403);
    req.replyHeaders.emplace_back("Access-Control-Allow-Origin", std::string(origin));
    // The header above repeats the caller's origin, so a cache must not reuse the reply for
    // another one.
    req.replyHeaders.emplace_back("Vary", "Origin");
  } else if (!isAllowedEmptyOriginRequest(req)) {
    return Status(403);
  }
  // Browsers send a preflight without the Authorization header, so it has to be answered before
  // the token check or the real request would never follow.
  if (req.method == "OPTIONS") {
    LoopbackReply r = Status(204);
    r.headers = {{"Access-Control-Allow-Methods", kAllowMethods}, {"Access-Control-Allow-Headers", kAllowHeaders}};
    return r;
  }
  // Stands before the switch, so an extension still gets an answer while the integration is off: a
  // 200 that says unpaired.
  if (req.path == "/v1/hello") return req.method == "GET" ? hello(req) : Status(405);
  if (!integrationEnabled()) return Status(403);
  const Route* route = findRoute(req);
  if (!route) return Status(404);
  if (route->access == Access::kBearer) {
    auto token = extractBearerToken(req);
    std::optional<PairedToken> who;
    if (token) who = cfg_.TokenStore->ValidateToken(*token);
    if (!who) return Status(401);
    if (route->handler == &RouteHandlers::createClip) {
      // Counted per token and only for creating clips, so one browser at its limit does not hold
      // up another or its own reads.
      if (auto wait = rate_.Check(who->ID)) {
        LoopbackReply r = Status(429);
        r.headers.emplace_back("Retry-After", std::to_string(*wait));
        // Not a header a cross-origin script may read unless it is exposed.
        if (!origin.empty()) r.headers.emplace_back("Access-Control-Expose-Headers", "Retry-After");
        return r;
      }
    }
    req.local = std::move(*who);
  }
  return std::nullopt;
}

// A missing token, an invalid one and a disabled integration all give the same unpaired answer,
// not a 401. A blank vault path counts as no vault open.
LoopbackReply Server::Core::hello(const LoopbackRequest& req) {
  if (integrationEnabled() && cfg_.TokenStore) {
    if (auto token = extractBearerToken(req); token && cfg_.TokenStore->ValidateToken(*token)) {
      const std::string vault = cfg_.VaultPath ? cfg_.VaultPath() : std::string();
      return hellos_[base::TrimSpace(vault).empty() ? 1 : 2];
    }
  }
  return hellos_[0];
}

LoopbackReply Server::Core::pairExchange(const LoopbackRequest& req) {
  auto parsed = base::ParseJson(req.body, base::JsonLimits{64, 256});
  if (!parsed || !parsed->is_object()) return Status(400);
  std::string code, browser;
  // A missing or null member stays empty and is left to the token store to judge, but a wrong type
  // is refused: {"code": 5} gives 400.
  for (auto [key, out] : {std::pair{"code", &code}, std::pair{"browser", &browser}}) {
    auto it = parsed->find(key);
    if (it == parsed->end() || it->is_null()) continue;
    if (!it->is_string()) return Status(400);
    *out = it->get<std::string>();
  }
  auto token = cfg_.TokenStore->ExchangePairingCode(code, browser);
  if (!token) return Status(401);
  LoopbackReply r = WriteJSON(200, nlohmann::json{{"token", *token}});
  // The body carries the new token, which must not stay behind in a cache.
  r.headers.emplace_back("Cache-Control", "no-store");
  return r;
}

LoopbackReply Server::Core::pairRevoke(const LoopbackRequest& req) {
  // Revoking needs the raw token, so it is read from the header again. If it was revoked since the
  // gate ran, this check answers 401.
  auto token = extractBearerToken(req);
  if (!token || !cfg_.TokenStore->ValidateToken(*token)) return Status(401);
  (void)cfg_.TokenStore->RevokeByRawToken(*token);
  return Status(204);
}

// The handlers share the core, so they outlive neither it nor the listener.
platform::LoopbackOptions Server::Core::options(const std::shared_ptr<Core>& self) {
  platform::LoopbackOptions o;
  o.gate = [self](LoopbackRequest& req) { return self->gate(req); };
  o.maxBody = cfg_.maxBody;
  o.stopGrace = cfg_.stopGrace;
  o.workers = cfg_.workers;
  o.keepAliveRequests = cfg_.keepAliveRequests;
  for (const auto& r : kRoutes) {
    platform::LoopbackRoute pr{r.method, r.path, {}};
    if (!r.handler) {
      // Among the routes served here the method alone picks the action, and whatever is not POST
      // is taken as a revocation.
      const bool exchange = std::string_view(r.method) == "POST";
      pr.handler = [self, exchange](const LoopbackRequest& req) {
        return exchange ? self->pairExchange(req) : self->pairRevoke(req);
      };
      if (exchange) {
        pr.maxBody = kSmallBodyCap;
        pr.overCapStatus = 400;
      }
    } else {
      pr.handler = [self, h = r.handler](const LoopbackRequest& req) {
        const AuthedHandler& f = self->cfg_.Routes.*h;
        // Null unless the gate stored exactly a PairedToken, so a request that was not
        // authenticated gets 401 and does not reach the handler.
        const auto* who = std::any_cast<PairedToken>(&req.local);
        if (!who) return Status(401);
        return f(req, *who);
      };
      if (r.handler == &RouteHandlers::openNote) {
        pr.maxBody = kSmallBodyCap;
        pr.overCapStatus = 400;
      }
      if (r.handler == &RouteHandlers::createClip) pr.maxConcurrent = kClipBodiesAtOnce;
    }
    o.routes.push_back(std::move(pr));
  }
  return o;
}

LoopbackReply Server::Handle(LoopbackRequest& req, int localPort) {
  return platform::DispatchLoopbackRequest(opts_, localPort, req);
}

Result<int> Server::Start() { return StartOnPortRange(kFirstPort, kLastPort); }

Result<int> Server::StartOnPortRange(int first, int last) {
  // Held through the whole search, so two starts at once cannot both bind; the second finds the
  // listener and returns its port.
  std::lock_guard lock(mu_);
  if (listener_) return port_;
  auto fail = [&](const Error& cause) {
    return cause.WrapAs(fmt::format("failed to bind loopback port in range {}-{}: {}", first, last, cause.Message()));
  };
  if (first == 0 && last == 0) {
    first = last = 0;
  } else if (first > last) {
    return fail(Error("empty port range"));
  }
  std::optional<Error> lastErr;
  // Ports are tried upwards and the first free one is taken: with 47800 and 47801 in use, 47802.
  // For 0 and 0 the loop runs once and the system picks, hence the port is read back from the
  // listener.
  for (int p = first; p <= last; ++p) {
    auto s = platform::LoopbackServer::Listen(p, opts_);
    if (s) {
      listener_ = std::move(*s);
      port_ = listener_->Port();
      return port_;
    }
    lastErr = s.error();
  }
  // Set by now, because an empty range returned earlier and each failed attempt stores its error.
  return fail(*lastErr);
}

Result<> Server::Stop() {
  std::unique_ptr<platform::LoopbackServer> s;
  {
    std::lock_guard lock(mu_);
    // Moved out under the lock and shut down outside it, so Port and Running do not wait for the
    // grace period. A second Stop finds nothing to do and succeeds.
    s = std::move(listener_);
    port_ = 0;
  }
  if (s) s->Shutdown(core_->cfg_.stopGrace);
  return {};
}

int Server::Port() const {
  std::lock_guard lock(mu_);
  return port_;
}

bool Server::Running() const {
  std::lock_guard lock(mu_);
  return listener_ != nullptr;
}

}  // namespace zz::clipper
