#pragma once
// The connector egress guard: every request a sync-hub connector sends to
// an outside service goes through a client from here. Endpoints are
// https:// without user information; the host is looked up once (IPv4 and
// IPv6 together), every address must pass the address policy (one bad
// address refuses the name), the connection is pinned to the vetted
// address and the socket's address is checked again when it opens;
// redirects stay on the first request's origin; time and body size are
// bounded. No proxy is ever used and TLS is always verified.

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/netip.h"
#include "base/url.h"
#include "platform/http_client.h"

namespace zz::synchub::netguard {

inline constexpr Sentinel ErrEndpoint{"connector endpoint must use https:// without embedded credentials"};
// A response body above kMaxResponseBytes; connectors pass it on unchanged.
inline constexpr Sentinel ErrResponseTooLarge{"connector response exceeded 2097152 bytes"};

inline constexpr std::chrono::milliseconds kConnectTimeout{10000};
inline constexpr std::chrono::milliseconds kExchangeTimeout{15000};
inline constexpr std::size_t kMaxResponseBytes = 2097152;

// The trimmed text parsed as an https URL with a host and no user
// information. A text that does not parse or has no host gives
// "<ErrEndpoint>: invalid URL"; another scheme or any user information
// (an empty one too) gives ErrEndpoint itself.
Result<base::URL> ValidateEndpointURL(std::string_view raw);

// A whole body of at most kMaxResponseBytes; more gives "connector response
// exceeded 2097152 bytes" (platform::ErrResponseTooLarge by identity, as the
// clients below give it). A read error is returned unchanged.
Result<std::string> ReadBounded(const platform::BodyReader& body);

// Every address of a host name (the default asks the system resolver).
using LookupIPFunc = std::function<Result<std::vector<base::IPAddr>>(const Context& ctx, const std::string& host)>;
// Where a connection to a vetted address really goes: a test seam that lets
// a public address lead to a loopback listener while TLS still checks the
// request's host name.
using DialFunc = std::function<Result<std::pair<std::string, int>>(const std::string& ip, int port)>;

// The system resolver's addresses of a host, in its order.
Result<std::vector<base::IPAddr>> systemLookup(const Context& ctx, const std::string& host);

// The parts of a pinned client; each client's callers choose the address
// policy and the limits.
struct PinnedClientOptions {
  // The addresses a connection to host (lower case, without brackets) and
  // port may use, every one vetted; the connection goes to them in order.
  std::function<Result<std::vector<base::IPAddr>>(const Context& ctx, const std::string& host, int port)> resolve;
  // The check of the address the socket really opens to.
  std::function<Result<>(const base::IPAddr& ip, int port)> vetSocket;
  DialFunc dial;       // test seam; empty: connect where resolve said
  std::string caFile;  // test seam; empty: the system's authorities
  // Upper bounds on what a request asks for.
  std::chrono::milliseconds timeout = kExchangeTimeout;
  std::chrono::milliseconds connectTimeout = kConnectTimeout;
  std::function<Result<>(const std::string& next, const std::vector<std::string>& via)> checkRedirect;
  // When set, a body above this many bytes ends the exchange with
  // bodyTooLarge() (only bodies kept in the answer; a caller's onData sees
  // every chunk).
  std::size_t maxBodyBytes = 0;
  std::function<Error()> bodyTooLarge;
};

// A client whose requests connect only as the options allow, without proxy.
std::shared_ptr<platform::HttpClient> NewPinnedHTTPClient(PinnedClientOptions opts);

// The public-address rule of dialVerifiedPublic: the host resolved once
// (an address literal is itself), "no IP addresses resolved for <host>"
// when nothing came back, every address through CheckPublicAddr (its
// refusal unchanged), and the first one, IPv4-mapped reduced to IPv4,
// kept.
Result<base::IPAddr> resolveVerifiedPublic(const Context& ctx, const std::string& host, const LookupIPFunc& lookup);

// What a client that may reach the user's own network still never
// connects to: this network, loopback, link-local, multicast, reserved,
// the unspecified and loopback IPv6 addresses, 6to4 and NAT64.
const std::vector<base::IPPrefix>& AlwaysBlockedPrefixes();

// The connectors' client: public addresses only, 10 s to connect, 15 s per
// exchange, at most 5 requests on one origin, bodies of at most 2 MiB, no
// proxy, TLS 1.2 or later. Each call builds a new client; a client may be
// shared by any number of tasks.
std::shared_ptr<platform::HttpClient> NewPublicHTTPSClient();
// The same with the resolver, the dial target and the certificate
// authorities replaced, for tests against a loopback fake.
std::shared_ptr<platform::HttpClient> NewPublicHTTPSClientForTest(LookupIPFunc lookup, DialFunc dial,
                                                                  std::string caFile);
// The test client of a loopback fake: every host resolves to one fixed
// public address (so the address rule runs as for the real services), whose
// connections go to 127.0.0.1:port, trusting caFile; TLS still checks the
// host names.
std::shared_ptr<platform::HttpClient> NewPublicHTTPSClientForLoopback(int port, std::string caFile);

}  // namespace zz::synchub::netguard
