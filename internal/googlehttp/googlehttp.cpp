/*
 * Sends requests with retries and turns refused answers into errors. Do and RetryTransport both
 * give attemptLoop one function that obtains a request and one that sends it, and the loop decides
 * whether to return the outcome or wait and go again. Statuses leave the loop unjudged; a caller
 * passes a refusal to StatusError, which classifies it, and UserFacing can later swap the text for
 * the user's. Clock, sleep and jitter come in through a Timing.
 */
#include "internal/googlehttp/googlehttp.h"

#include <algorithm>
#include <mutex>
#include <random>

#include <fmt/format.h>

#include "base/json.h"
#include "base/text.h"

namespace zz::googlehttp {

using platform::HttpRequest;
using platform::HttpResponse;
using std::chrono::milliseconds;

// The final text is the ErrNoAccess one, reached when no other kind matched; a new kind needs its
// own branch here and in UserMessage.
std::string APIError::Error() const {
  if (Is(ErrScopeMissing)) {
    return fmt::format(
        "Google {} access has not been granted to the connected account. This cannot succeed until the user "
        "reconnects their Google account in Settings; do not retry.",
        Service);
  }
  if (Is(ErrAPIDisabled)) {
    return fmt::format(
        "Google {} is not enabled for this app, which is a configuration problem that reconnecting does not fix. "
        "Tell the user this feature is unavailable; do not retry.",
        Service);
  }
  if (Is(ErrSignInRejected)) {
    return fmt::format(
        "Google rejected the saved sign-in while using {}. The user needs to reconnect their Google account in "
        "Settings; do not retry.",
        Service);
  }
  return fmt::format(
      "The connected Google account is not allowed to use this item in {} (for example it is not shared with that "
      "account). Tell the user; do not retry.",
      Service);
}

std::string APIError::UserMessage() const {
  if (Is(ErrScopeMissing)) {
    return fmt::format(
        "Google {} access hasn't been granted yet. Reconnect your Google account in Settings to turn it on.", Service);
  }
  if (Is(ErrAPIDisabled)) return fmt::format("Google {} isn't available in this version of the app.", Service);
  if (Is(ErrSignInRejected)) {
    return fmt::format("Your Google sign-in has expired. Reconnect your Google account in Settings to use {}.",
                       Service);
  }
  return fmt::format("Your Google account can't open this item in {}.", Service);
}

namespace {

bool anyReason(const std::vector<std::string>& reasons, std::initializer_list<std::string_view> wanted) {
  for (const auto& r : reasons) {
    for (auto w : wanted) {
      if (base::EqualFold(r, w)) return true;
    }
  }
  return false;
}

// The reasons of error.errors[] then error.details[], and error.message, of
// Google's error body; nothing for a body that is not such JSON.
void readErrorBody(std::string_view body, std::vector<std::string>& reasons, std::string& message) {
  // A body that does not parse leaves both outputs untouched, so a 403 with an HTML page ends up
  // as ErrNoAccess.
  auto parsed = ParseJson(body);
  if (!parsed || !parsed->is_object()) return;
  auto err = parsed->find("error");
  if (err == parsed->end() || !err->is_object()) return;
  for (const char* list : {"errors", "details"}) {
    auto it = err->find(list);
    if (it == err->end() || !it->is_array()) continue;
    for (const auto& e : *it) {
      if (!e.is_object()) continue;
      auto r = e.find("reason");
      if (r != e.end() && r->is_string()) reasons.push_back(r->get<std::string>());
    }
  }
  auto m = err->find("message");
  if (m != err->end() && m->is_string()) message = m->get<std::string>();
}

// At most n bytes of s, never cutting a UTF-8 sequence.
std::string_view cutOnBoundary(std::string_view s, std::size_t n) {
  if (s.size() <= n) return s;
  // s[end] is the first byte left out, so a continuation byte there means the cut splits a
  // character. With 4094 ASCII bytes, a three-byte character and n = 4096, end steps back to 4095
  // and then to the lead byte at 4094, dropping the whole character.
  std::size_t end = n;
  while (end > 0 && end > n - 3 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return s.substr(0, end);
}

}  // namespace

std::optional<APIError> ClassifyAPIError(std::string_view service, int status, std::string_view body) {
  // A 401 is decided by the status alone; its body is not read.
  if (status == 401) return APIError(std::string(service), status, ErrSignInRejected);
  if (status != 403) return std::nullopt;
  std::vector<std::string> reasons;
  std::string message;
  readErrorBody(body, reasons, message);
  // Quota reasons are tested before the others, so a body that also names a disabled API stays
  // unclassified and gets the generic status text instead of "do not retry".
  if (anyReason(reasons, {"rateLimitExceeded", "userRateLimitExceeded", "dailyLimitExceeded", "quotaExceeded",
                          "RATE_LIMIT_EXCEEDED"})) {
    return std::nullopt;
  }
  // The sentinels have static storage and one address in the whole program, so APIError can keep
  // this pointer and compare by address.
  const Sentinel* kind = &ErrNoAccess;
  if (anyReason(reasons, {"SERVICE_DISABLED", "accessNotConfigured"})) {
    kind = &ErrAPIDisabled;
  } else if (anyReason(reasons, {"ACCESS_TOKEN_SCOPE_INSUFFICIENT"}) ||
             base::ToLower(message).find("insufficient authentication scopes") != std::string::npos) {
    // The message text is a second way in, for bodies that carry no such reason.
    kind = &ErrScopeMissing;
  }
  return APIError(std::string(service), 403, *kind);
}

Error StatusError(std::string_view service, int status, std::string_view body) {
  if (auto api = ClassifyAPIError(service, status, body)) {
    return Error::Tagged(api->Kind(), api->Error()).WithDetail(*api);
  }
  return Error(fmt::format("google {} API returned HTTP {}: {}", base::ToLower(service), status,
                           cutOnBoundary(body, kMaxQuotedBodyBytes)))
      .WithDetail(platform::HttpStatus{status});
}

Error UserFacing(const Error& err) {
  // The new Error holds only the text, so the kind can no longer be tested on it; test the kind
  // before calling this.
  if (const auto* api = err.As<APIError>()) return Error(api->UserMessage());
  return err;
}

Timing Timing::Real() {
  Timing t;
  t.now = [] { return std::chrono::system_clock::now(); };
  t.sleep = [](const Context& ctx, milliseconds d) { return ctx.SleepFor(d); };
  t.jitter = [](milliseconds upTo) {
    static std::mutex mu;  // guards gen; a leaf lock
    static std::mt19937_64 gen{std::random_device{}()};
    std::lock_guard lock(mu);
    // Both bounds are included and upTo must not be negative; the loop passes 100 or 200 ms.
    return milliseconds(std::uniform_int_distribution<long long>(0, upTo.count())(gen));
  };
  return t;
}

CallOption ForceIdempotent() {
  return [](callOptions& o) { o.forceIdempotent = true; };
}

CallOption WithTiming(Timing t) {
  return [t = std::move(t)](callOptions& o) { o.timing = t; };
}

namespace {

// The first send counts, so there are at most two waits.
constexpr int kMaxAttempts = 3;
constexpr milliseconds kBaseDelay{200};
constexpr milliseconds kMaxServerDelay{30000};

// The comparison is case-sensitive: a method written "get" is not retried as idempotent.
bool idempotent(const HttpRequest& req, bool force) {
  const auto& m = req.method;
  return force || m == "GET" || m == "HEAD" || m == "TRACE" || m == "DELETE" || m == "OPTIONS";
}

// A failure without a TransportFailure detail counts as possibly sent, so a POST is not repeated
// after it.
bool neverSent(const Error& e) {
  const auto* f = e.As<platform::TransportFailure>();
  return f && f->NeverSent();
}

// The server's wait from a Retry-After value: whole seconds above zero, or
// an HTTP date ahead; capped. Zero for anything else.
milliseconds retryAfter(std::string_view v, SysTime now) {
  v = base::TrimSpace(v);
  if (v.empty()) return milliseconds(0);
  // "-1" and "10.5" fail this test and go to the date parser, as does "0" after its sum stays
  // zero.
  if (std::all_of(v.begin(), v.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    long long secs = 0;
    for (char c : v) {
      secs = secs * 10 + (c - '0');
      // Leaving the loop here keeps a long run of digits from overflowing secs; the result is
      // capped below anyway, so "120" becomes 30 s.
      if (secs > kMaxServerDelay.count()) break;
    }
    if (secs > 0) return std::min<milliseconds>(std::chrono::seconds(secs), kMaxServerDelay);
  }
  auto when = base::ParseHTTPDate(v);
  if (!when || *when <= now) return milliseconds(0);
  return std::min(std::chrono::duration_cast<milliseconds>(*when - now), kMaxServerDelay);
}

// The wait after `attempt` attempts: the server's when it gave one, else the
// doubling base plus up to half of it.
milliseconds delayAfter(int attempt, milliseconds server, const Timing& t) {
  // The server's wait is used exactly, without jitter.
  if (server.count() > 0) return server;
  // attempt counts from 1, so the shift gives 200 ms and then 400 ms.
  milliseconds base = kBaseDelay * (1 << (attempt - 1));
  return base + t.jitter(base / 2);
}

using Obtain = std::function<Result<HttpRequest>(int attempt)>;
using Send = std::function<Result<HttpResponse>(const HttpRequest&)>;

Result<HttpResponse> attemptLoop(const Context& ctx, bool force, const Timing& timing, const Obtain& obtain,
                                 const Send& send) {
  for (int attempt = 1;; ++attempt) {
    // A request that cannot be built ends the call at once, even when an earlier attempt got an
    // answer.
    HttpRequest req = TRY(obtain(attempt));
    // Zero is taken as no cap chosen; a cap set by the caller is kept.
    if (req.maxErrorBodyBytes == 0) req.maxErrorBodyBytes = kMaxErrorBodyBytes;
    bool idem = idempotent(req, force);
    auto sent = send(req);
    milliseconds server{0};
    if (sent) {
      int s = sent->status;
      // Success, a status not worth retrying and the last attempt's 429 or 5xx all leave here as a
      // response, not as an error.
      if (!(idem && (s == 429 || s >= 500) && attempt < kMaxAttempts)) return sent;
      server = retryAfter(sent->Header("Retry-After"), timing.now());
      // The answer is already read (an error body only up to its cap, its
      // connection then dropped); let it go before waiting.
      sent = HttpResponse{};
    } else {
      // Once the request may have reached the server, repeating a non-idempotent one could carry
      // it out twice.
      if ((!idem && !neverSent(sent.error())) || attempt >= kMaxAttempts) return sent.error();
    }
    // If the context ends during the wait, its error is returned in place of the last outcome.
    TRY(timing.sleep(ctx, delayAfter(attempt, server, timing)));
  }
}

}  // namespace

Result<HttpResponse> Do(const Context& ctx, platform::HttpClient& client, const RequestBuilder& build,
                        const std::vector<CallOption>& options) {
  callOptions o;
  // Options are applied in order, so a later one overrides an earlier one.
  for (const auto& opt : options) opt(o);
  return attemptLoop(
      ctx, o.forceIdempotent, o.timing, [&](int) { return build(); },
      [&](const HttpRequest& req) { return client.Do(ctx, req); });
}

RetryTransport::RetryTransport(std::shared_ptr<platform::HttpClient> base, bool forceIdempotent, Timing timing)
    : base_(base ? std::move(base) : platform::NewHttpClient()),
      forceIdempotent_(forceIdempotent),
      timing_(std::move(timing)) {}

Result<HttpResponse> RetryTransport::Do(const Context& ctx, const HttpRequest& req) {
  // With no way to replay the stream, the request bypasses the loop and also keeps its own error
  // body cap.
  if (req.bodyReader && !req.replayBody) return base_->Do(ctx, req);
  return attemptLoop(
      ctx, forceIdempotent_, timing_,
      [&](int attempt) -> Result<HttpRequest> {
        // The caller's request is const, and the loop sets the cap on what it gets, so each
        // attempt works on a copy.
        HttpRequest r = req;
        // The first attempt reads the caller's own reader; later ones need a fresh one because
        // that reader has been consumed.
        if (attempt > 1 && r.bodyReader) r.bodyReader = TRY(req.replayBody());
        return r;
      },
      [&](const HttpRequest& r) { return base_->Do(ctx, r); });
}

}  // namespace zz::googlehttp
