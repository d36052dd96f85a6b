/*
 * Decides whether a request to the loopback interface is acceptable, by peer address, by Origin
 * and, for requests without one, by method and headers, and pulls out the bearer token. The
 * functions are independent of one another, keep no state beyond the compiled patterns, and answer
 * no whenever input does not parse.
 */
#include "internal/clipper/gate.h"

#include <re2/re2.h>

#include "base/netip.h"
#include "base/text.h"

namespace zz::clipper {

namespace {

const RE2& safariRE() {
  static const RE2 re(
      "^safari-web-extension://[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
  return re;
}
const RE2& firefoxRE() {
  static const RE2 re("^moz-extension://[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$");
  return re;
}
const RE2& chromeIDRE() {
  static const RE2 re("^[a-zA-Z0-9_-]{16,64}$");
  return re;
}
const RE2& devIDRE() {
  static const RE2 re("^[a-p]{32}$");
  return re;
}

// PartialMatch searches anywhere in the text; the ^ and $ in each pattern make it cover the whole.
bool matches(std::string_view s, const RE2& re) { return RE2::PartialMatch(s, re); }

}  // namespace

bool isLoopbackRemoteAddr(std::string_view addr) {
  addr = base::TrimSpace(addr);
  if (addr.empty()) return false;
  std::string_view host = addr;
  // "host:port" or "[v6]:port"; otherwise the whole value is the host.
  if (host.front() == '[') {
    const auto close = host.find(']');
    if (close != std::string_view::npos) host = host.substr(1, close - 1);
  } else if (host.find(':') == host.rfind(':') && host.find(':') != std::string_view::npos) {
    host = host.substr(0, host.find(':'));
  }
  auto ip = base::IPAddr::Parse(base::TrimSpace(host));
  return ip && ip->IsLoopback();
}

bool isAllowedOrigin(std::string_view origin, const OriginPolicy& policy) {
  if (matches(origin, safariRE()) || matches(origin, firefoxRE())) return true;
  constexpr std::string_view kChrome = "chrome-extension://";
  if (!base::HasPrefix(origin, kChrome)) return false;
  const std::string_view id = origin.substr(kChrome.size());
  if (id.find('/') != std::string_view::npos || !matches(id, chromeIDRE())) return false;
  const auto published = policy.publishedChromeIDsFunc ? policy.publishedChromeIDsFunc() : policy.publishedChromeIDs;
  for (const auto& p : published) {
    if (!p.empty() && p == id) return true;
  }
  if (policy.devExtensionID) {
    const std::string dev = policy.devExtensionID();
    const std::string_view d = base::TrimSpace(dev);
    // The pattern is tested first, so an empty or malformed setting matches no origin.
    if (matches(d, devIDRE()) && d == id) return true;
  }
  return false;
}

bool isAllowedEmptyOriginRequest(const platform::LoopbackRequest& req) {
  if (req.method != "GET") return false;
  if (base::TrimSpace(req.Header("X-Zariva-Protocol")) != "1") return false;
  return !base::EqualFold(base::TrimSpace(req.Header("Sec-Fetch-Mode")), "navigate");
}

std::optional<std::string> extractBearerToken(const platform::LoopbackRequest& req) {
  const std::string header = req.Header("Authorization");
  const std::string_view h = base::TrimSpace(header);
  constexpr std::string_view kScheme = "Bearer ";
  // A bare "Bearer" fails here already, as trimming took the space the scheme needs.
  if (!base::HasPrefix(h, kScheme)) return std::nullopt;
  const std::string_view token = base::TrimSpace(h.substr(kScheme.size()));
  if (token.empty()) return std::nullopt;
  return std::string(token);
}

}  // namespace zz::clipper
