#pragma once
// How every call to a Google REST API is retried, and how a refused call is
// explained. Clients send through Do with a builder that makes a fresh
// request per attempt; token refreshes go through RetryTransport. A status
// outside 2xx goes to StatusError, which turns the refusals a user can act on
// into an Error carrying an APIError detail. No state, no logging.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "platform/http_client.h"

namespace zz::googlehttp {

// The four kinds of classified refusal, tested with Error::Is.
inline constexpr Sentinel ErrSignInRejected{"google rejected the saved sign-in"};
inline constexpr Sentinel ErrScopeMissing{"google account is missing a permission this feature needs"};
inline constexpr Sentinel ErrAPIDisabled{"google api is not enabled for this app"};
inline constexpr Sentinel ErrNoAccess{"google account has no access to this item"};

// Error bodies are read up to this many bytes; a longer one is cut and its
// connection dropped.
inline constexpr std::size_t kMaxErrorBodyBytes = 1 << 20;
// The generic status message quotes at most this much of the body.
inline constexpr std::size_t kMaxQuotedBodyBytes = 4 << 10;

// A classified refusal: the typed detail of the Error that StatusError
// returns for it (find it with As<APIError>()).
class APIError {
 public:
  APIError(std::string service, int status, const Sentinel& kind)
      : Service(std::move(service)), Status(status), kind_(&kind) {}

  std::string Service;  // the client's label ("Docs", "Sheets", ...), shown as is
  int Status;           // 401 or 403

  // The text for the assistant (the model that called a tool).
  std::string Error() const;
  // The text for the user.
  std::string UserMessage() const;
  // True exactly when `target` is this refusal's kind.
  bool Is(const Sentinel& target) const { return &target == kind_; }
  const Sentinel& Kind() const { return *kind_; }

 private:
  const Sentinel* kind_;
};

// The refusal `status` and `body` stand for, or none.
std::optional<APIError> ClassifyAPIError(std::string_view service, int status, std::string_view body);
// The classified refusal as an Error whose identity is its kind and whose
// text is APIError::Error(); otherwise "google <service> API returned HTTP
// <status>: <body>" with the body cut to kMaxQuotedBodyBytes. Either carries
// a detail: the APIError, or the status as a platform::HttpStatus.
Error StatusError(std::string_view service, int status, std::string_view body);
// The user's text of the first APIError in the chain, as a plain error;
// otherwise err itself.
Error UserFacing(const Error& err);

// The clock, the sleep and the jitter of the attempt loop; tests replace them.
struct Timing {
  std::function<SysTime()> now;
  // Waits d or until ctx ends; then the context's error.
  std::function<Result<>(const Context& ctx, std::chrono::milliseconds d)> sleep;
  // A uniformly random duration from 0 up to and including upTo.
  std::function<std::chrono::milliseconds(std::chrono::milliseconds upTo)> jitter;
  // The system clock, a context-aware sleep and a process-wide random source.
  static Timing Real();
};

struct callOptions {
  bool forceIdempotent = false;
  Timing timing = Timing::Real();
};
using CallOption = std::function<void(callOptions&)>;
// Every request of the call counts as idempotent (may be retried).
CallOption ForceIdempotent();
// Replaces the loop's clock, sleep and jitter.
CallOption WithTiming(Timing t);

// Returns a new request per attempt; encode the body once and hand each
// request the same bytes (HttpRequest::SetSharedBody).
using RequestBuilder = std::function<Result<platform::HttpRequest>()>;

// Sends up to three attempts. Idempotent requests (GET, HEAD, TRACE, DELETE,
// OPTIONS, or any with ForceIdempotent) are retried on 429 and 5xx and on
// transport failures; others only when the failure shows the request never
// left. Waits 200-300 ms, then 400-600 ms, or the server's Retry-After (at
// most 30 s). A status is never judged here: the last answer comes back as is.
Result<platform::HttpResponse> Do(const Context& ctx, platform::HttpClient& client, const RequestBuilder& build,
                                  const std::vector<CallOption>& options = {});

// What a Google client asks for each call: an HTTP client that sends the
// signed-in account's credentials (the sign-in service is the one in the
// process; tests give a fixed bearer token).
class HTTPClientProvider {
 public:
  virtual ~HTTPClientProvider() = default;
  virtual Result<std::shared_ptr<platform::HttpClient>> HTTPClient(const Context& ctx) = 0;
};

// An HttpClient that runs the same loop around another. A request whose
// streamed body cannot be replayed is sent once, never retried.
class RetryTransport final : public platform::HttpClient {
 public:
  explicit RetryTransport(std::shared_ptr<platform::HttpClient> base = nullptr, bool forceIdempotent = false,
                          Timing timing = Timing::Real());
  Result<platform::HttpResponse> Do(const Context& ctx, const platform::HttpRequest& req) override;

 private:
  std::shared_ptr<platform::HttpClient> base_;
  bool forceIdempotent_;
  Timing timing_;
};

}  // namespace zz::googlehttp
