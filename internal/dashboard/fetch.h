#pragma once
// The one HTTPS GET of a dashboard web source. The URL is read once; each
// request looks its host up once, vets every address before any is
// dialled and pins the connection to those addresses, so a name that
// answers differently later cannot steer it; the socket's address is
// checked again when it opens. No proxy, verified TLS, redirects followed
// one by one through the same checks, 10 s for the whole call and for each
// connect, and at most 1 MiB of decoded body.

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/netip.h"

namespace zz::platform {
class HttpClient;
}

namespace zz::dashboard {

inline constexpr std::size_t kMaxWebBody = 1 << 20;

// The addresses of a host name.
using LookupIPFunc = std::function<Result<std::vector<base::IPAddr>>(const Context& ctx, const std::string& host)>;
// Refuses a host-and-port (NormalizeHostPort's form) with an error.
using HostCheckFunc = std::function<Result<>(const std::string& hostPort)>;

// The body, or the refusal. Without a lookup the system resolver is asked
// for IPv4 and IPv6 addresses. The host check's errors pass through, also
// from a redirect inside the client's "Get %q: ..." report.
Result<std::string> FetchHTTPS(const Context& ctx, const std::string& url, const HostCheckFunc& hostCheck = {},
                               const LookupIPFunc& lookup = {});

// Test seams of the fetch.
struct fetchOptions {
  LookupIPFunc lookup;
  // Which addresses count as public; CheckPublicAddr when empty.
  std::function<Result<>(const base::IPAddr&)> addressPolicy;
  // Where a connection to a vetted address really goes (platform HttpRequest::dial).
  std::function<Result<std::pair<std::string, int>>(const std::string& ip, int port)> dial;
  std::string caFile;
};
Result<std::string> fetchHTTPSWith(const Context& ctx, const std::string& url, const HostCheckFunc& hostCheck,
                                   const fetchOptions& options);

}  // namespace zz::dashboard
