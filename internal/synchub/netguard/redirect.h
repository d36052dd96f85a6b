#pragma once
// The redirect policy of clients that must stay with the origin they were
// sent to.

#include <string>
#include <vector>

#include "base/error.h"

namespace zz::synchub::netguard {

inline constexpr Sentinel ErrCrossOriginHTTPRedirect{"refusing cross-origin HTTP redirect"};

// Allows the redirect to `next` when no request was made yet, or when it has
// the scheme, host (both in any letter case) and effective port (explicit,
// else 443 for https and 80 for http) of the first request of the chain
// (`via`, the URLs requested so far); refuses with
// ErrCrossOriginHTTPRedirect otherwise, and with "stopped after 5 redirects"
// once five requests were made, so at most four redirects are followed.
Result<> SameOriginCheckRedirect(const std::string& next, const std::vector<std::string>& via);

}  // namespace zz::synchub::netguard
