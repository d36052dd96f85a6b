#pragma once
// The redirect policy of clients that must stay with the origin they were
// sent to.

#include <string>
#include <vector>

#include "base/error.h"
#include "base/url.h"

namespace zz::synchub::netguard {

inline constexpr Sentinel ErrCrossOriginHTTPRedirect{"refusing cross-origin HTTP redirect"};

// The URL's explicit port, else "443" for https and "80" for http (scheme
// in any letter case), else empty.
std::string effectivePort(const base::URL& u);

// Same scheme and host name (both in any letter case, the host without port
// or IPv6 brackets) and the same effective port; false when either is
// missing.
bool SameOrigin(const base::URL* a, const base::URL* b);

// Allows the redirect to `next` when no request was made yet, or when it is
// SameOrigin with the first request of the chain (`via`, the URLs requested
// so far); refuses with ErrCrossOriginHTTPRedirect otherwise, and with
// "stopped after 5 redirects" once five requests were made, so at most four
// redirects are followed.
Result<> SameOriginCheckRedirect(const std::string& next, const std::vector<std::string>& via);

}  // namespace zz::synchub::netguard
