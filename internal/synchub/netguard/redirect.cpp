#include "internal/synchub/netguard/redirect.h"

#include <optional>
#include <tuple>

#include "base/text.h"
#include "base/url.h"

namespace zz::synchub::netguard {

namespace {

constexpr std::size_t kMaxRequests = 5;

// (scheme, host, effective port), or nothing for a URL that does not parse.
std::optional<std::tuple<std::string, std::string, std::string>> origin(const std::string& url) {
  auto u = base::ParseURL(url);
  if (!u) return std::nullopt;
  std::string port = u->Port();
  if (port.empty()) {
    if (u->scheme == "https") port = "443";
    if (u->scheme == "http") port = "80";
  }
  return std::tuple{u->scheme, base::AsciiLower(u->Hostname()), port};
}

}  // namespace

Result<> SameOriginCheckRedirect(const std::string& next, const std::vector<std::string>& via) {
  if (via.size() >= kMaxRequests) return Errorf("stopped after {} redirects", kMaxRequests);
  if (via.empty()) return {};
  auto first = origin(via.front());
  auto to = origin(next);
  if (!first || !to || *first != *to) return Error(ErrCrossOriginHTTPRedirect);
  return {};
}

}  // namespace zz::synchub::netguard
