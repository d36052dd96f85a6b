/*
 * Decides whether an HTTP client may follow a redirect, by comparing scheme, host and effective
 * port of the next URL with those of the chain's first.
 */
#include "internal/synchub/netguard/redirect.h"

#include "base/text.h"

namespace zz::synchub::netguard {

namespace {
constexpr std::size_t kMaxRequests = 5;
}  // namespace

std::string effectivePort(const base::URL& u) {
  if (std::string port = u.Port(); !port.empty()) return port;
  const std::string scheme = base::AsciiLower(u.scheme);
  if (scheme == "https") return "443";
  if (scheme == "http") return "80";
  return "";
}

bool SameOrigin(const base::URL* a, const base::URL* b) {
  if (!a || !b) return false;
  return base::EqualFold(a->scheme, b->scheme) && base::EqualFold(a->Hostname(), b->Hostname()) &&
         effectivePort(*a) == effectivePort(*b);
}

Result<> SameOriginCheckRedirect(const std::string& next, const std::vector<std::string>& via) {
  // Counted before any URL is parsed, so a fifth redirect fails with this error even on the same
  // origin.
  if (via.size() >= kMaxRequests) return Errorf("stopped after {} redirects", kMaxRequests);
  if (via.empty()) return {};
  auto first = base::ParseURL(via.front());
  auto to = base::ParseURL(next);
  // A URL that does not parse becomes a null pointer, which SameOrigin answers with false, so it
  // is refused.
  if (!SameOrigin(first ? &*first : nullptr, to ? &*to : nullptr)) return Error(ErrCrossOriginHTTPRedirect);
  return {};
}

}  // namespace zz::synchub::netguard
