#pragma once
// The thin WebDAV and CalDAV layer the iCloud service speaks: PROPFIND,
// REPORT, GET, PUT and DELETE against one endpoint, with HTTP Basic on every
// request and redirects followed only within the endpoint's origin. Paths
// are decoded paths on the endpoint ("/alice@example.com/"); hrefs of a
// multistatus are decoded into such paths once, and a path is escaped once
// when it goes into a URL.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "platform/http_client.h"

namespace zz::icloud {

// Bodies of the peer are read to this size at most.
inline constexpr std::size_t kMaxResponseBytes = 32u << 20;
// An error text quotes at most this many bytes of a peer's body.
inline constexpr std::size_t kErrorExcerptBytes = 512;

// What one <response> of a multistatus says, from its propstats with a
// success status; absent properties are empty.
struct DavResource {
  std::string path;  // the href, decoded
  bool collection = false;
  bool calendar = false;  // resourcetype holds CALDAV:calendar
  std::string displayName;
  // The names of supported-calendar-component-set, as the server wrote them.
  std::vector<std::string> components;
  std::string currentUserPrincipal;  // decoded path
  bool unauthenticated = false;      // current-user-principal is DAV:unauthenticated
  std::string calendarHomeSet;       // decoded path
  std::string etag;                  // DAV:getetag as sent
  std::string calendarData;
};

// Reads a multistatus body. A document type declaration is refused.
Result<std::vector<DavResource>> parseMultistatus(std::string_view xml);

// The redirect rule of every request but the conditional write: the 10th
// request of a chain fails with "stopped after 10 redirects", a hop to
// another scheme or host (port included) than the first request's is
// refused, anything else is followed.
Result<> sameOriginRedirectsOnly(const std::string& next, const std::vector<std::string>& via);

// An HTTP client that sends every request with HTTP Basic authorization
// (set on a copy; the caller's request is never changed) through base, and
// follows redirects only as sameOriginRedirectsOnly allows; a request with
// maxRedirects 0 follows none.
class BasicAuthClient final : public platform::HttpClient {
 public:
  BasicAuthClient(std::shared_ptr<platform::HttpClient> base, std::string username, std::string password);
  Result<platform::HttpResponse> Do(const Context& ctx, const platform::HttpRequest& req) override;

 private:
  std::shared_ptr<platform::HttpClient> base_;
  std::string authorization_;
};

// At most kErrorExcerptBytes of a body, cleaned by printableOnly.
std::string bodyExcerpt(std::string_view body);

// A WebDAV client for one endpoint over an (authenticated) HTTP client.
class DavClient {
 public:
  // resolve turns a decoded path into an absolute URL on the endpoint.
  DavClient(std::shared_ptr<platform::HttpClient> http, std::function<Result<std::string>(std::string_view)> resolve)
      : http_(std::move(http)), resolve_(std::move(resolve)) {}

  // depth is "0", "1" or "infinity"; body is the request's XML.
  Result<std::vector<DavResource>> Propfind(const Context& ctx, std::string_view path, std::string_view depth,
                                            std::string_view body) const;
  Result<std::vector<DavResource>> Report(const Context& ctx, std::string_view path, std::string_view depth,
                                          std::string_view body) const;
  // A 2xx answer, or an error naming the status.
  Result<platform::HttpResponse> Get(const Context& ctx, std::string_view path, platform::Headers extra = {}) const;
  Result<platform::HttpResponse> Put(const Context& ctx, std::string_view path, std::string body,
                                     std::string contentType, platform::Headers extra = {}) const;
  Result<> Delete(const Context& ctx, std::string_view path, platform::Headers extra = {}) const;

  const std::shared_ptr<platform::HttpClient>& http() const { return http_; }
  Result<std::string> url(std::string_view path) const { return resolve_(path); }

 private:
  Result<platform::HttpResponse> send(const Context& ctx, platform::HttpRequest req) const;
  Result<std::vector<DavResource>> multistatus(const Context& ctx, std::string method, std::string_view path,
                                               std::string_view depth, std::string_view body) const;

  std::shared_ptr<platform::HttpClient> http_;
  std::function<Result<std::string>(std::string_view)> resolve_;
};

}  // namespace zz::icloud
