/*
 * Decides from the text of an address alone whether a web source may use it: first its shape, then
 * whether it parses, then whether its host fits the allow list and is neither local nor a
 * non-public IP literal.
 */
#include "internal/dashboard/serviceurl.h"

#include "base/netip.h"
#include "base/text.h"
#include "internal/dashboard/errors.h"
#include "internal/dashboard/hosts.h"
#include "internal/dashboard/public_addr.h"
#include "internal/dashboard/schema.h"

namespace zz::dashboard {

Result<> rejectDisallowedServiceHost(const base::URL& url) {
  std::string host = base::ToLower(base::TrimSpace(url.Hostname()));
  // "localhost." names the same host as "localhost", so one final dot goes before the comparisons.
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.empty() || host == "localhost" || base::HasSuffix(host, ".localhost") || base::HasSuffix(host, ".local")) {
    return ErrNonPublicAddress;
  }
  if (auto ip = base::IPAddr::Parse(host)) return CheckPublicAddr(*ip);
  return {};
}

Result<ServiceURL> validateServiceHTTPSURL(std::string_view address) {
  const std::string url(base::TrimSpace(address));
  if (!sourceURLShape(url)) return invalidWidget("an https:// URL is required");
  auto parsed = base::ParseURL(url);
  if (!parsed) return invalidWidget("invalid URL");
  auto hostPort = NormalizeHostPort(*parsed);
  // The three refusals share one message, which replaces the ErrNonPublicAddress from the host
  // check.
  if (!hostPort || !validAllowHost(*hostPort) || !rejectDisallowedServiceHost(*parsed)) {
    return invalidWidget("invalid or non-public HTTPS host in URL");
  }
  return ServiceURL{url, *hostPort};
}

}  // namespace zz::dashboard
