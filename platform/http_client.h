#pragma once
// The HTTP client every networked feature uses: per-request time-outs,
// cancellation through the context, redirects checked one by one, bodies that
// replay on a redirect, multipart bodies, and a hook that vets the address
// actually being connected to. TLS is verified and at least 1.2.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zz::platform {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The status of an answer that arrived; travels as an error detail when a
// caller turns a status into an error.
struct HttpStatus {
  int code;
};

inline constexpr Sentinel ErrTooManyRedirects{"stopped after too many redirects"};
inline constexpr Sentinel ErrRedirectRefused{"redirect refused"};
inline constexpr Sentinel ErrResponseTooLarge{"response body too large"};
inline constexpr Sentinel ErrAddressRefused{"connection to this address is not allowed"};

// Travels as the detail of a failed exchange that got no answer (a network or
// protocol failure, not an HTTP status).
struct TransportFailure {
  int curlCode = 0;        // libcurl's CURLcode
  bool connected = false;  // a connection to the peer was made (or reused)
  // The request never left the machine: the name did not resolve, the
  // connection was refused, or the time ran out before any connection was
  // made. A TLS failure, a reset or a time-out after connecting may have
  // delivered the request.
  bool NeverSent() const;
};

// Fills buf with up to len bytes of a streamed body; returns how many it
// wrote, 0 at the end.
using BodyReader = std::function<Result<std::size_t>(char* buf, std::size_t len)>;

struct HttpRequest {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;  // kept, so a 307/308 redirect can send it again
  // A streamed body, sent instead of `body` when set; bodyLength -1 sends it
  // chunked. replayBody gives a fresh reader for another send (a 307/308
  // redirect, a retry); a streamed body without it is sent once, and a
  // 307/308 answer to it comes back as the answer.
  BodyReader bodyReader;
  long long bodyLength = -1;
  std::function<Result<BodyReader>()> replayBody;
  // Sends these bytes as a streamed, replayable body without copying them.
  void SetSharedBody(std::shared_ptr<const std::string> bytes);

  // Whole exchange, redirects included; zero means none.
  std::chrono::milliseconds timeout{30000};
  std::chrono::milliseconds connectTimeout{10000};
  // Abort when fewer than lowSpeedBytes per second arrive for lowSpeedTime.
  long lowSpeedBytes = 0;
  std::chrono::seconds lowSpeedTime{0};

  // Redirects are followed only when maxRedirects > 0; each hop is offered
  // to checkRedirect (from, to) which may refuse it with an error.
  int maxRedirects = 10;
  std::function<Result<>(const std::string& from, const std::string& to)> checkRedirect;

  // Called with the numeric address (and port) of every connection before
  // it is made; an error refuses the connection.
  std::function<Result<>(const std::string& ip, int port)> vetAddress;
  // Requests of one client that name the same vetScope vet addresses alike,
  // so a connection one of them vetted may carry the next one pinned to the
  // same addresses. Empty: a vetted connection serves its own request only.
  std::string vetScope;

  // Cap on the body kept in the answer (0: none). Larger answers fail with
  // ErrResponseTooLarge.
  std::size_t maxResponseBytes = 64 << 20;
  // When set, an answer whose status is not 2xx keeps at most this many
  // bytes of its body and the rest is not read: the answer comes back with
  // bodyTruncated and its connection is closed. Such a body never goes to
  // onData.
  std::size_t maxErrorBodyBytes = 0;
  // When set, body bytes go here instead of into the answer.
  std::function<Result<>(std::string_view chunk)> onData;
  // Download progress (bytes so far, total or -1).
  std::function<void(long long, long long)> onProgress;

  // Egress control, for clients that may reach only vetted addresses.
  // Use no proxy, whatever the environment's proxy variables say.
  bool noProxy = false;
  // When set, each request connects only to the addresses this gives for
  // its URL's host (lowercase, without brackets) and port; libcurl looks
  // nothing up itself. An error ends the request before anything is sent.
  // Addresses are numeric, IPv4-mapped ones in IPv4 form.
  std::function<Result<std::vector<std::string>>(const Context& ctx, const std::string& host, int port)> resolve;
  // The address (of the same family) that a connection to an address
  // vetAddress passed really goes to. A test seam: it lets a vetted public
  // address lead to a loopback listener while TLS still checks the name.
  std::function<Result<std::pair<std::string, int>>(const std::string& ip, int port)> dial;
  // A PEM file of certificate authorities to verify the server against.
  std::string caFile;
  // A redirect policy that sees the chain: the next URL and the URLs of the
  // requests made so far, the original first. Asked after checkRedirect.
  std::function<Result<>(const std::string& next, const std::vector<std::string>& via)> checkRedirectChain;
  // Called when an answer's status and headers have arrived, before its
  // body (for each hop of a redirect chain); an error ends the request with
  // that error.
  std::function<Result<>(int status, const Headers& headers)> onHeaders;
};

struct HttpResponse {
  int status = 0;
  Headers headers;  // of the final answer, names as sent
  std::string body;
  std::string finalUrl;
  bool bodyTruncated = false;  // maxErrorBodyBytes cut the body
  // The first header of that name (case ignored), or empty.
  std::string Header(std::string_view name) const;
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Network and protocol failures are errors; any HTTP status is an answer.
  virtual Result<HttpResponse> Do(const Context& ctx, const HttpRequest& req) = 0;
};

// The libcurl implementation. Each client keeps its own idle connections
// (and its DNS and TLS-session caches), so consecutive requests to one host
// reuse a connection; no two clients share them. A request with vetAddress
// gets a fresh connection, vetted, that is not kept, unless it names a
// vetScope: then it may take one vetted under that scope; one that is not
// idempotent (POST, PATCH, ...) always gets a fresh connection, so that it is
// never sent twice over a kept connection that closed under it.
std::shared_ptr<HttpClient> NewHttpClient();

// A multipart/form-data body.
class MultipartBody {
 public:
  MultipartBody();
  void AddField(std::string_view name, std::string_view value);
  void AddFile(std::string_view name, std::string_view fileName, std::string_view contentType,
               std::string_view content);
  std::string ContentType() const;  // with the boundary
  std::string Finish() const;       // the whole body

 private:
  std::string boundary_;
  std::string parts_;
};

// Resolves a reference (a Location header) against a base URL.
Result<std::string> ResolveURL(const std::string& base, const std::string& ref);

// Every IPv4 and IPv6 address of a host name from the system resolver, as
// numeric text in the resolver's order, duplicates dropped.
Result<std::vector<std::string>> LookupHost(const Context& ctx, const std::string& host);

}  // namespace zz::platform
