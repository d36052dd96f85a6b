/*
 * Decides which host, port and addresses an MCP connection may use and hands those decisions to
 * the pinned HTTP client. ValidateServerEndpoint reduces the configured URL to a pinned host and
 * port without a lookup. NewHTTPClientWithOptions copies that pin into two callbacks, one judging
 * the resolver's answers and one the address of the opened socket. Both end in checkResolvedAddr,
 * as does the check of an address literal in the URL, so the three places cannot disagree about an
 * address.
 */
#include "internal/mcpclient/guard.h"

#include <fmt/format.h>

#include "base/text.h"
#include "internal/dashboard/public_addr.h"
#include "internal/mcpclient/config.h"
#include "internal/mcpclient/errors.h"
#include "internal/synchub/netguard/guard.h"
#include "internal/synchub/netguard/redirect.h"

namespace zz::mcpclient {

namespace {

constexpr std::chrono::milliseconds kDefaultTimeout{30000};
constexpr std::chrono::milliseconds kConnectTimeout{10000};

// The text reads "disallowed MCP endpoint: <what>", and the sentinel stays testable with Is.
Error disallowed(std::string_view what) { return Error::Because(ErrDisallowedEndpoint, what); }

base::IPPrefix v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d, int bits) {
  return base::IPPrefix(base::IPAddr::V4(a, b, c, d), bits);
}
// The parse result is dereferenced unchecked, so pass only a well-formed prefix literal.
base::IPPrefix v6(const char* text) { return *base::IPPrefix::Parse(text); }

// Allowed in home-hub mode: private, shared address space, unique local.
const std::vector<base::IPPrefix>& allowedHomeHubPrefixes() {
  static const std::vector<base::IPPrefix> p = {
      v4(10, 0, 0, 0, 8), v4(172, 16, 0, 0, 12), v4(192, 168, 0, 0, 16), v4(100, 64, 0, 0, 10), v6("fc00::/7"),
  };
  return p;
}

bool validPortNumber(const std::string& port) {
  // The length limit keeps stoi from overflowing: at most 99999 gets through, and the range test
  // then refuses "70000" as well as "0".
  if (port.empty() || port.size() > 5) return false;
  int n = std::stoi(port);  // digits only: the URL parser saw to that
  return n >= 1 && n <= 65535;
}

Result<> validateSchemeAndPort(const base::URL& u, bool homeHub, bool allowInsecure) {
  const std::string& scheme = u.scheme;
  if (!homeHub) {
    if (scheme != "https") return disallowed("cloud MCP requires https://");
    if (!u.Port().empty() && u.Port() != "443") return disallowed("cloud MCP requires port 443");
    return {};
  }
  // Tested before the list of schemes, so http without the flag gets the reason that names the
  // flag; "ftp" falls through to the next check.
  if (scheme == "http" && !allowInsecure) return disallowed("http:// on Home Hub LAN requires allowInsecureHttp=true");
  if (scheme != "http" && scheme != "https") return disallowed(fmt::format("unsupported URL scheme {}", Quote(scheme)));
  if (std::string port = u.Port(); !port.empty() && !validPortNumber(port)) {
    return disallowed(fmt::format("invalid port {}", Quote(port)));
  }
  return {};
}

// Expects a lowercase host, as the comparisons are exact. A name that is not an address literal
// passes here without its addresses being known; they are judged when a request connects.
Result<> validateHostnameSyntactic(const std::string& host, bool homeHub) {
  if (host.empty() || host == "localhost" || base::HasSuffix(host, ".localhost")) {
    return disallowed("loopback hostnames are forbidden");
  }
  if (!homeHub && host.size() >= 6 && base::HasSuffix(host, ".local")) {
    return disallowed(".local hostnames require HomeHubLAN=true");
  }
  // An IPv6 literal may carry a zone ("fe80::1%eth0"); the address decides.
  if (auto ip = base::IPAddr::Parse(host.substr(0, host.find('%')))) TRY(checkResolvedAddr(*ip, homeHub));
  return {};
}

Result<std::vector<base::IPAddr>> resolveOrParseAddr(const Context& ctx, const std::string& host,
                                                     const LookupIPFunc& lookup) {
  // A literal address never reaches the lookup function.
  if (auto ip = base::IPAddr::Parse(host)) return std::vector<base::IPAddr>{*ip};
  return lookup(ctx, host);
}

}  // namespace

Result<PinnedEndpoint> ValidateServerEndpoint(const ServerConfig& cfg) {
  auto u = base::ParseURL(base::TrimSpace(cfg.Endpoint));
  if (!u || u->Hostname().empty() || u->user || !u->fragment.empty()) {
    return disallowed("malformed URL or embedded credentials");
  }
  TRY(validateSchemeAndPort(*u, cfg.HomeHubLAN, cfg.AllowInsecureHTTP));
  std::string host = base::AsciiLower(base::TrimSpace(u->Hostname()));
  TRY(validateHostnameSyntactic(host, cfg.HomeHubLAN));
  PinnedEndpoint p;
  // Must read the URL before the next line moves it away.
  p.Port = synchub::netguard::effectivePort(*u);
  p.URL = std::move(*u);
  p.Host = std::move(host);
  return p;
}

Result<> CheckHomeHubAddr(const base::IPAddr& addr) {
  if (!addr.IsValid()) return disallowed("invalid IP");
  base::IPAddr ip = addr.Unmap();
  auto blocked = [&] { return disallowed(fmt::format("blocked address {}", ip.String())); };
  if (ip.IsLoopback() || ip.IsLinkLocalUnicast() || ip.IsLinkLocalMulticast() || ip.IsMulticast() ||
      ip.IsUnspecified()) {
    return blocked();
  }
  for (const auto& p : synchub::netguard::AlwaysBlockedPrefixes()) {
    if (p.Contains(ip)) return blocked();
  }
  for (const auto& p : allowedHomeHubPrefixes()) {
    if (p.Contains(ip)) return {};
  }
  if (dashboard::CheckPublicAddr(ip)) return {};
  return disallowed(ip.String());
}

Result<> checkResolvedAddr(const base::IPAddr& ip, bool homeHub) {
  if (homeHub) return CheckHomeHubAddr(ip);
  auto ok = dashboard::CheckPublicAddr(ip);
  if (!ok) {
    return ok.error().Wrap(ErrDisallowedEndpoint);
  }
  return {};
}

Result<std::vector<base::IPAddr>> resolvePinnedAndVerified(const Context& ctx, const std::string& hostIn,
                                                           const std::string& port, bool homeHub,
                                                           const LookupIPFunc& lookup, const PinnedEndpoint& pinned) {
  std::string host = hostIn;
  // Brings "[FD12::1]" to the form of the pinned host, "fd12::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  host = base::AsciiLower(host);
  // Compared before the lookup, so a foreign name is not even resolved.
  if (host != pinned.Host || port != pinned.Port) {
    return disallowed(
        fmt::format("dial target {}:{} does not match pinned {}:{}", host, port, pinned.Host, pinned.Port));
  }
  auto addrs = TRY(resolveOrParseAddr(ctx, host, lookup));
  // Without this an empty answer would skip the loop and count as vetted.
  if (addrs.empty()) return disallowed(fmt::format("no IP addresses resolved for {}", host));
  for (auto& a : addrs) {
    TRY(checkResolvedAddr(a, homeHub));
    a = a.Unmap();
  }
  return addrs;
}

Result<> SameOriginCheckRedirect(const std::string& next, const std::vector<std::string>& via) {
  auto ok = synchub::netguard::SameOriginCheckRedirect(next, via);
  if (ok) return {};
  // The hub's cross-origin error is replaced by the bare sentinel; another refusal, such as the
  // redirect limit, keeps its text behind it.
  if (ok.error().Is(synchub::netguard::ErrCrossOriginHTTPRedirect)) return Error(ErrCrossOriginRedirect);
  return ok.error().Wrap(ErrCrossOriginRedirect);
}

Result<std::shared_ptr<platform::HttpClient>> NewHTTPClient(const ServerConfig& cfg) {
  return NewHTTPClientWithOptions(nullptr, nullptr, std::nullopt, std::chrono::milliseconds(0), cfg);
}

Result<std::shared_ptr<platform::HttpClient>> NewHTTPClientWithOptions(LookupIPFunc lookup, DialFunc dial,
                                                                       std::optional<TLSConfig> tls,
                                                                       std::chrono::milliseconds timeout,
                                                                       const ServerConfig& cfg) {
  auto pinned = TRY(ValidateServerEndpoint(cfg));
  if (!lookup) lookup = synchub::netguard::systemLookup;
  const bool homeHub = cfg.HomeHubLAN;
  synchub::netguard::PinnedClientOptions o;
  // The callbacks outlive this call, so they capture copies and hold no reference to cfg.
  o.resolve = [pinned, homeHub, lookup](const Context& ctx, const std::string& host,
                                        int port) -> Result<std::vector<base::IPAddr>> {
    return resolvePinnedAndVerified(ctx, host, std::to_string(port), homeHub, lookup, pinned);
  };
  // The socket libcurl opens is checked once more.
  o.vetSocket = [pinned, homeHub](const base::IPAddr& ip, int port) -> Result<> {
    // A socket has an address but no host name, so the port is the part of the pin that can be
    // compared here.
    if (std::to_string(port) != pinned.Port) {
      return disallowed(
          fmt::format("dial target {}:{} does not match pinned {}:{}", ip.String(), port, pinned.Host, pinned.Port));
    }
    return checkResolvedAddr(ip, homeHub);
  };
  o.dial = std::move(dial);
  if (tls) o.caFile = tls->CAFile;
  o.timeout = timeout.count() > 0 ? timeout : kDefaultTimeout;
  o.connectTimeout = kConnectTimeout;
  o.checkRedirect = SameOriginCheckRedirect;
  return synchub::netguard::NewPinnedHTTPClient(std::move(o));
}

}  // namespace zz::mcpclient
