#pragma once
// The egress guard: which endpoints an MCP client may reach, and an HTTP
// client that connects only to vetted addresses. Cloud servers (the
// default) are HTTPS on port 443 at public addresses; a home-hub server
// (HomeHubLAN) may sit at a private address or a ".local" name, on any port,
// and over plain http when AllowInsecureHTTP is also set.
//
// Three layers: the endpoint URL is checked when a configuration is
// validated; every address of the name is checked when a request connects,
// and the connection is pinned to those addresses (the socket address is
// checked once more); redirects never leave the first request's origin.
// The client is the sync hub's pinned client with the MCP address rules.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/netip.h"
#include "base/url.h"
#include "internal/synchub/netguard/guard.h"
#include "platform/http_client.h"

namespace zz::mcpclient {

struct ServerConfig;

// The result of a successful endpoint check.
struct PinnedEndpoint {
  base::URL URL;
  std::string Host;  // lowercase, without brackets or port
  std::string Port;  // explicit, else "80" for http and "443" otherwise
};

// Every address of a host name (the default asks the system resolver), and
// where a connection to a vetted address really goes (a test seam).
using synchub::netguard::DialFunc;
using synchub::netguard::LookupIPFunc;

struct TLSConfig {
  std::string CAFile;  // PEM certificate authorities to verify servers with
};

// Purely syntactic: resolves no names. Refusals wrap ErrDisallowedEndpoint.
Result<PinnedEndpoint> ValidateServerEndpoint(const ServerConfig& cfg);

// Whether an address may be reached in home-hub mode.
Result<> CheckHomeHubAddr(const base::IPAddr& ip);
// CheckHomeHubAddr in home-hub mode, else the public-address test.
Result<> checkResolvedAddr(const base::IPAddr& ip, bool homeHub);

// The guarded client of a configuration: system resolver, no dial seam,
// the system's certificate authorities, a 30 s time-out.
Result<std::shared_ptr<platform::HttpClient>> NewHTTPClient(const ServerConfig& cfg);
// As NewHTTPClient with replaceable parts; a time-out of zero or less means
// 30 s. Fails with the endpoint check's error.
Result<std::shared_ptr<platform::HttpClient>> NewHTTPClientWithOptions(LookupIPFunc lookup, DialFunc dial,
                                                                       std::optional<TLSConfig> tls,
                                                                       std::chrono::milliseconds timeout,
                                                                       const ServerConfig& cfg);

// The addresses a request to host:port may connect to: the host and port
// must be the pinned ones, and every address of the host must pass the
// mode's check (one bad address refuses the name). Addresses come back in
// the resolver's order, IPv4-mapped ones as IPv4.
Result<std::vector<base::IPAddr>> resolvePinnedAndVerified(const Context& ctx, const std::string& host,
                                                           const std::string& port, bool homeHub,
                                                           const LookupIPFunc& lookup, const PinnedEndpoint& pinned);

// The redirect policy of guarded clients: the sync hub's same-origin rule,
// every refusal as ErrCrossOriginRedirect.
Result<> SameOriginCheckRedirect(const std::string& next, const std::vector<std::string>& via);

}  // namespace zz::mcpclient
