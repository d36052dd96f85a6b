// Which Home Assistant servers and addresses the connector may reach, and
// the clients that hold it to that.
#include <fmt/format.h>

#include "base/text.h"
#include "internal/dashboard/public_addr.h"
#include "internal/synchub/connectors/homeassistant/homeassistant.h"
#include "internal/synchub/netguard/redirect.h"

namespace zz::synchub::connectors::homeassistant {

namespace {

Error refused(const base::IPAddr& ip) { return Errorf(ErrDisallowedAddress, "{}", ip.String()); }

bool isLocalhost(std::string_view host) {
  const std::string h = base::AsciiLower(base::TrimSpace(host));
  // The leading dot holds the suffix to whole labels: hub.localhost matches, mylocalhost does not.
  return h == "localhost" || base::HasSuffix(h, ".localhost");
}

bool inLAN(const base::IPAddr& ip) {
  for (const auto& p : lanPrefixes()) {
    if (p.Contains(ip.Unmap())) return true;
  }
  return false;
}

}  // namespace

const std::vector<base::IPPrefix>& lanPrefixes() {
  // Built on first use and kept until the process ends, so the returned reference stays valid. A
  // new entry must be a well-formed prefix, because its parse result is dereferenced directly.
  static const std::vector<base::IPPrefix> p = [] {
    std::vector<base::IPPrefix> out;
    for (const char* text : {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "100.64.0.0/10", "fd7a:115c:a1e0::/48"}) {
      out.push_back(*base::IPPrefix::Parse(text));
    }
    return out;
  }();
  return p;
}

Result<> CheckHomeHubAddr(const base::IPAddr& addr) {
  if (!addr.IsValid()) return Error(ErrDisallowedAddress);
  const base::IPAddr ip = addr.Unmap();
  if (ip.IsLoopback() || ip.IsLinkLocalUnicast() || ip.IsLinkLocalMulticast() || ip.IsMulticast() ||
      ip.IsUnspecified()) {
    return refused(ip);
  }
  // The blocked prefixes come before both allowing tests, so an address in one of them is refused
  // even if the LAN list or the public test would accept it.
  for (const auto& p : netguard::AlwaysBlockedPrefixes()) {
    if (p.Contains(ip)) return refused(ip);
  }
  // LAN addresses fail the public test, so they need their own acceptance. A private address
  // outside the list, such as fd00::1, passes neither and reaches the final refusal.
  if (inLAN(ip)) return {};
  if (dashboard::CheckPublicAddr(ip)) return {};
  return refused(ip);
}

Result<> rejectNonPublicLiteral(std::string_view host) {
  if (isLocalhost(host)) return Error(ErrDisallowedAddress);
  // Only literals can be judged here. A host name passes, and its addresses are checked when a
  // connection is made.
  if (auto ip = base::IPAddr::Parse(base::AsciiLower(base::TrimSpace(host)))) {
    if (!dashboard::CheckPublicAddr(*ip)) return Error(ErrDisallowedAddress);
  }
  return {};
}

Result<base::URL> validateBaseURL(std::string_view raw, bool allowLAN) {
  if (!allowLAN) {
    auto u = TRY(netguard::ValidateEndpointURL(raw));
    TRY(rejectNonPublicLiteral(u.Hostname()));
    return u;
  }
  auto u = base::ParseURL(base::TrimSpace(raw));
  if (!u || u->Hostname().empty() || u->user || (u->scheme != "https" && u->scheme != "http")) {
    return Error(netguard::ErrEndpoint);
  }
  const std::string host = base::AsciiLower(base::TrimSpace(u->Hostname()));
  if (host.empty() || isLocalhost(host)) return Error(ErrDisallowedAddress);
  // A name passes even over plain http, since its address is not known yet; dialPinnedHomeHub
  // applies the same two rules to what it resolves to.
  if (auto ip = base::IPAddr::Parse(host)) {
    TRY(CheckHomeHubAddr(*ip));
    // Plain http never leaves the user's own network.
    if (u->scheme == "http" && !inLAN(*ip)) return Error(netguard::ErrEndpoint);
  }
  return std::move(*u);
}

bool NeedsLAN(std::string_view raw) {
  auto u = base::ParseURL(base::TrimSpace(raw));
  if (!u) return false;
  if (u->scheme != "https") return true;
  const std::string host = base::AsciiLower(u->Hostname());
  if (base::HasSuffix(host, ".local") || base::HasSuffix(host, kMeshSuffix) || host.find('.') == std::string::npos) {
    return true;
  }
  return base::IPAddr::Parse(host) && !rejectNonPublicLiteral(host);
}

std::string canonicalDialHostPort(std::string_view host, std::string_view port) {
  std::string h = base::AsciiLower(base::TrimSpace(host));
  if (auto ip = base::IPAddr::Parse(h)) h = ip->Unmap().String();
  const std::string p(base::TrimSpace(port));
  return h.find(':') != std::string::npos ? "[" + h + "]:" + p : h + ":" + p;
}

std::string canonicalURLHostPort(const base::URL& u) {
  std::string port = u.Port();
  if (port.empty()) port = base::EqualFold(u.scheme, "https") ? "443" : "80";
  return canonicalDialHostPort(u.Hostname(), port);
}

Result<std::vector<base::IPAddr>> resolveHostIPs(const Context& ctx, const netguard::LookupIPFunc& lookup,
                                                 const std::string& host) {
  if (auto ip = base::IPAddr::Parse(host)) return std::vector<base::IPAddr>{*ip};
  auto addrs = TRY(lookup ? lookup(ctx, host) : netguard::systemLookup(ctx, host));
  // An empty answer must be an error here: dialPinnedHomeHub relies on getting at least one
  // address.
  if (addrs.empty()) return Errorf("no IP addresses resolved for {}", host);
  return addrs;
}

Result<> verifyResolvedIP(const base::IPAddr& ip, bool pinnedServer) {
  if (pinnedServer) return CheckHomeHubAddr(ip);
  if (!dashboard::CheckPublicAddr(ip)) return refused(ip.Unmap());
  return {};
}

Result<std::vector<base::IPAddr>> dialPinnedHomeHub(const Context& ctx, const netguard::LookupIPFunc& lookup,
                                                    const std::string& pinned, bool plainHTTP, const std::string& host,
                                                    int port) {
  if (isLocalhost(host)) return Error(ErrDisallowedAddress);
  const auto addrs = TRY(resolveHostIPs(ctx, lookup, host));
  // The port is part of the pin. Another port on the same host is not the pinned server and may
  // only resolve to public addresses.
  const bool isPinned = canonicalDialHostPort(host, std::to_string(port)) == pinned;
  std::optional<Error> first;
  for (const auto& a : addrs) {
    Result<> ok = verifyResolvedIP(a, isPinned);
    if (ok && plainHTTP && !inLAN(a)) ok = Error(netguard::ErrEndpoint);
    if (ok) return std::vector<base::IPAddr>{a.Unmap()};
    if (!first) first = ok.error();
  }
  // The list was not empty and each address that failed went through the line that fills this, so
  // it holds a value here.
  return *first;
}

Result<std::shared_ptr<platform::HttpClient>> buildHTTPClientWithSeams(const std::string& baseURL, bool allowLAN,
                                                                       const ClientSeams& seams) {
  const base::URL u = TRY(validateBaseURL(baseURL, allowLAN));
  if (!allowLAN) {
    if (!seams.lookup && !seams.dial && seams.caFile.empty()) return netguard::NewPublicHTTPSClient();
    return netguard::NewPublicHTTPSClientForTest(seams.lookup, seams.dial, seams.caFile);
  }
  const std::string pinned = canonicalURLHostPort(u);
  const bool plainHTTP = u.scheme == "http";
  netguard::PinnedClientOptions o;
  // Captured by value, because the client keeps this callback after the seams reference and the
  // locals are gone.
  o.resolve = [lookup = seams.lookup, pinned, plainHTTP](const Context& ctx, const std::string& host, int port) {
    return dialPinnedHomeHub(ctx, lookup, pinned, plainHTTP, host, port);
  };
  // The socket's address, once more: it is the one the resolve step chose.
  o.vetSocket = [plainHTTP](const base::IPAddr& ip, int) -> Result<> {
    // The host is not known here, so the home-hub rule applies to every socket; the stricter
    // public test for other hosts has already run in the resolve step.
    TRY(CheckHomeHubAddr(ip));
    if (plainHTTP && !inLAN(ip)) return Error(netguard::ErrEndpoint);
    return {};
  };
  o.dial = seams.dial;
  o.caFile = seams.caFile;
  o.timeout = netguard::kExchangeTimeout;
  o.connectTimeout = netguard::kConnectTimeout;
  o.checkRedirect = netguard::SameOriginCheckRedirect;
  o.maxBodyBytes = netguard::kMaxResponseBytes;
  o.bodyTooLarge = [] { return Error(netguard::ErrResponseTooLarge); };
  return netguard::NewPinnedHTTPClient(std::move(o));
}

Result<std::shared_ptr<platform::HttpClient>> BuildHTTPClient(const std::string& baseURL, bool allowLAN) {
  return buildHTTPClientWithSeams(baseURL, allowLAN, {});
}

Error curateClientErr(const Error& e) {
  for (const Sentinel* s : {&netguard::ErrCrossOriginHTTPRedirect, &netguard::ErrEndpoint, &ErrDisallowedAddress}) {
    if (e.Is(*s)) return Error(*s);
  }
  return Error("connection error");
}

}  // namespace zz::synchub::connectors::homeassistant
