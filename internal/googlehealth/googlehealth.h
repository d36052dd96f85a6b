#pragma once
// The Google Health import's side of Google: a read-only client of the
// Health API (daily roll-ups of seven data types and the sleep sessions,
// turned into validated day records of source "google_health"), the
// import's own sign-in (its OAuth client, three read-only scopes and its own
// credential-store entry) and the revocation of its token at Google.
//
// A Client holds no mutable state; one FetchDays sends its requests one
// after the other on the caller's thread.

#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <date/date.h>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "internal/googleauth/googleauth.h"
#include "internal/health/day.h"
#include "platform/http_client.h"

namespace zz::applog {
class Logger;
}

namespace zz::googlehealth {

// Every HTTP 404 reply wraps this: Google has nothing of that data type.
inline constexpr Sentinel ErrNoData{"google health: no data of this type"};

inline constexpr const char* kSource = "google_health";
inline constexpr const char* kDefaultBaseURL = "https://health.googleapis.com/v4";
// Replies are read up to this size; a longer one is cut there.
inline constexpr std::size_t kMaxReplyBytes = 4 << 20;
inline constexpr int kRollupWindowDays = 14;
inline constexpr int kRollupPageSize = 14;
inline constexpr int kRollupMaxPages = 15;
inline constexpr int kSleepMaxPages = 20;

// Metrics by key, and those by YYYY-MM-DD date.
using Metrics = std::map<std::string, double, std::less<>>;
using MetricsByDate = std::map<std::string, Metrics, std::less<>>;

// One roll-up type: its path segment, its metric key, and the value one
// roll-up point gives for it (none when the point has no such value).
struct RollupType {
  std::string_view dataType;
  std::string_view metric;
  std::optional<double> (*extract)(const Json& point);
};
// In the order they are fetched.
const std::vector<RollupType>& rollupTypes();

struct ClientOptions {
  // Empty: Google's own; trailing slashes are cut off.
  std::string baseURL{};
  // The retry loop's clock and waits; none: the real ones.
  std::optional<googlehttp::Timing> timing{};
  // Where the client's own lines go; none: the process log.
  std::shared_ptr<applog::Logger> log{};
};

class Client {
 public:
  // http absent: not connected (every call fails with "not connected").
  explicit Client(std::shared_ptr<platform::HttpClient> http, ClientOptions options = {});

  // The days from `from` to `to` (their calendar dates in the local zone,
  // both included), ascending, each stamped with `updatedAt`. Types Google
  // has no data for or refuses for the account are skipped; a rejected
  // sign-in, a cancelled context and other failures end the fetch.
  Result<std::vector<health::Day>> FetchDays(const Context& ctx, SysTime from, SysTime to, SysTime updatedAt) const;

  // Every roll-up point of one data type for the days first..last.
  Result<std::vector<Json>> rollups(const Context& ctx, std::string_view dataType, date::sys_days first,
                                    date::sys_days last) const;
  // Sleep metrics by wake date for sessions that end in first..last.
  Result<MetricsByDate> sleepDays(const Context& ctx, date::sys_days first, date::sys_days last) const;
  // One exchange: body (when given) sent as JSON, the reply decoded into out.
  Result<> do_(const Context& ctx, const std::string& method, const std::string& url, const std::optional<Json>& body,
               Json& out) const;

  const std::string& baseURL() const { return baseURL_; }

 private:
  applog::Logger& log() const;

  std::shared_ptr<platform::HttpClient> http_;
  std::string baseURL_;
  std::optional<googlehttp::Timing> timing_;
  std::shared_ptr<applog::Logger> log_;
};

// ---- the pure parts, exposed for their tests ----

// The wake date and the sleep metrics of one session ("sleep_hours" still
// in minutes); an empty date when the session has none.
std::pair<std::string, Metrics> sessionMetrics(const Json& session);
std::string wakeDate(const Json& session);
// Whole minutes from start to end (RFC 3339), halves away from zero; 0 when
// either does not parse or end is not after start.
double minutesBetween(std::string_view start, std::string_view end);
// The minutes of the levels that are not light, sedentary or unspecified.
double exerciseMinutes(const Json& levels);
std::optional<double> midpoint(double low, double high);
// A trimmed base-10 64-bit integer, as a float.
std::optional<double> parseInt64(std::string_view s);
// {"year", "month", "day"} of a calendar day.
Json civil(date::sys_days d);
// The calendar date of t in the local zone.
date::sys_days dayStart(SysTime t);
// The records of the dates from first to last that have metrics.
std::vector<health::Day> buildDays(const MetricsByDate& store, date::sys_days first, date::sys_days last,
                                   SysTime updatedAt);
// Whether a failed type may be skipped: no data, or a 403 refusal; never a
// rejected sign-in.
bool skippable(const Error& err);

// ---- sign-in ----

inline constexpr const char* kTokenEntry = "zariva-zedizedu-google-health";

// The OAuth client fixed into the build (empty unless the build names one).
std::string DefaultClientID();
std::string DefaultClientSecret();
// GOOGLE_HEALTH_OAUTH_CLIENT_ID and GOOGLE_HEALTH_OAUTH_CLIENT_SECRET, each,
// when empty, the build's default.
googleauth::ClientCredentials ClientFromEnv();
// The three read-only scopes, in the order they are asked for.
std::vector<std::string> Scopes();

// The import's sign-in: the client from ClientFromEnv, Scopes, and the
// token in `store`.
std::unique_ptr<googleauth::Service> NewAuth(std::shared_ptr<googleauth::TokenStore> store,
                                             std::shared_ptr<googleauth::BrowserLauncher> launcher,
                                             googleauth::ServiceOptions options = {});

// Revokes a token at Google (revokeURL: Endpoints::RevokeURL). A blank token
// sends nothing; 400 (already invalid) counts as done.
Result<> Revoke(const Context& ctx, platform::HttpClient& http, std::string_view token, const std::string& revokeURL);

}  // namespace zz::googlehealth
