/*
 * Decides whether an address counts as public by ruling out what is not. CheckPublicAddr first
 * reduces the address to its plain form, then asks the address's own class tests, then walks a
 * prefix table that is built on first use and only read afterwards.
 */
#include "internal/dashboard/public_addr.h"

#include <fmt/format.h>

#include <vector>

namespace zz::dashboard {

namespace {

// Special-use ranges that no public server lives in.
const std::vector<base::IPPrefix>& specialPrefixes() {
  static const std::vector<base::IPPrefix> prefixes = [] {
    std::vector<base::IPPrefix> out;
    for (const char* p :
         {"0.0.0.0/8", "10.0.0.0/8", "100.64.0.0/10", "127.0.0.0/8", "169.254.0.0/16", "172.16.0.0/12", "192.0.0.0/24",
          "192.0.2.0/24", "192.168.0.0/16", "198.18.0.0/15", "198.51.100.0/24", "203.0.113.0/24", "2002::/16",
          "224.0.0.0/4", "240.0.0.0/4", "::/128", "::1/128", "64:ff9b::/96", "64:ff9b:1::/48", "100::/64",
          "2001:db8::/32", "fc00::/7", "fe80::/10", "ff00::/8",
          // Deprecated site-local, and IPv4-compatible addresses
          // (which reach the IPv4 address they embed).
          "fec0::/10", "::/96"}) {
      // The parse result is dereferenced unchecked, so an entry added above must be a well-formed
      // prefix.
      out.push_back(*base::IPPrefix::Parse(p));
    }
    return out;
  }();
  return prefixes;
}

}  // namespace

Result<> CheckPublicAddr(const base::IPAddr& addr) {
  if (!addr.IsValid()) return Error(ErrNonPublicAddress);
  base::IPAddr ip = addr.Unmap();
  auto refuse = [&] { return Error::Because(ErrNonPublicAddress, ip.String()); };
  if (ip.IsLoopback() || ip.IsPrivate() || ip.IsLinkLocalUnicast() || ip.IsLinkLocalMulticast() || ip.IsMulticast() ||
      ip.IsUnspecified()) {
    return refuse();
  }
  for (const auto& p : specialPrefixes()) {
    if (p.Contains(ip)) return refuse();
  }
  return {};
}

}  // namespace zz::dashboard
