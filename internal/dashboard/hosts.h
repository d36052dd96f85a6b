#pragma once
// The names of the web hosts dashboards read from: the canonical
// host-and-port under which a host is listed, allowed and approved, the
// allow-list test, and the rule for an `allowHosts` entry.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/url.h"

namespace zz::dashboard {

inline constexpr Sentinel ErrHTTPSOnly{"web sources only allow https:// URLs"};
inline constexpr Sentinel ErrURLCredentials{"web source URLs must not contain credentials"};
inline constexpr Sentinel ErrURLNoHost{"web source URL is missing a host"};

// The host in lower case (an IPv6 address canonical, in brackets), then ":"
// and the port unless it is empty or 443.
Result<std::string> NormalizeHostPort(const base::URL& url);

// Host and port of a host-and-port text; the port is "443" when none.
std::pair<std::string, std::string> splitHostPort(std::string_view hostPort);
// Whether the host-and-port is in the list (443 written out or not).
bool HostMatchesAllowList(std::string_view hostPort, const std::vector<std::string>& allowList);

// An `allowHosts` entry: a host name or IP literal with an optional port,
// exactly as NormalizeHostPort writes it, without path or user; host name
// labels of a-z, 0-9 and "-" only.
bool validAllowHost(std::string_view text);

// True for an IPv4 or IPv6 literal (no brackets, no zone).
bool isIPLiteral(std::string_view host);

}  // namespace zz::dashboard
