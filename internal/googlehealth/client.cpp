/*
 * Fetches daily health figures from the Google Health API and turns them into one record per
 * calendar day. FetchDays drives the work: it runs rollups for each row of rollupTypes and
 * sleepDays for sleep, gathers the checked values in a store keyed by date and metric, and lets
 * buildDays make the sorted list. Requests go through do_, which handles retries, size caps and
 * status codes. Some failed calls are skipped, so one missing data type does not cost the rest.
 * The parsing helpers hold no state and treat absent or odd fields as "no value".
 */
#include <time.h>

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "base/duration.h"
#include "base/text.h"
#include "base/url_escape.h"
#include "internal/applog/applog.h"
#include "internal/googlehealth/googlehealth.h"
#include "internal/googlehttp/googlehttp.h"

namespace zz::googlehealth {

namespace {

// The member key of j when it is an object, else null.
const Json* member(const Json& j, std::string_view key) {
  if (!j.is_object()) return nullptr;
  auto it = j.find(key);
  // JSON null is treated like a missing key, so callers need one check for both. The pointer leads
  // into j and is valid only as long as j is.
  return it == j.end() || it->is_null() ? nullptr : &*it;
}

double numberAt(const Json& j, std::string_view key) {
  const Json* v = member(j, key);
  // A missing or non-numeric field reads as 0, which midpoint and weight then take as "no
  // reading".
  return v && v->is_number() ? v->get<double>() : 0;
}

std::string textAt(const Json& j, std::string_view key) {
  const Json* v = member(j, key);
  return v && v->is_string() ? v->get<std::string>() : "";
}

long long intAt(const Json& j, std::string_view key) {
  const Json* v = member(j, key);
  if (!v || !v->is_number()) return 0;
  // A fractional number loses its fraction, so 7.9 becomes 7.
  return v->is_number_integer() ? v->get<long long>() : static_cast<long long>(v->get<double>());
}

// "YYYY-MM-DD" of a {"year", "month", "day"} object.
std::string dateText(const Json& d) {
  return fmt::format("{:04d}-{:02d}-{:02d}", intAt(d, "year"), intAt(d, "month"), intAt(d, "day"));
}

std::string dayText(date::sys_days d) {
  date::year_month_day ymd{d};
  return fmt::format("{:04d}-{:02d}-{:02d}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

// The scale sets the decimals kept: 10 turns 61.25 into 61.3, and 100 keeps two places.
double roundTo(double v, double scale) { return std::round(v * scale) / scale; }

std::optional<double> steps(const Json& p) {
  const Json* o = member(p, "steps");
  if (!o) return std::nullopt;
  const Json* c = member(*o, "countSum");
  // Google's JSON writes 64-bit integers as strings, so the count is expected as text; a plain
  // number is taken as no value.
  if (!c || !c->is_string()) return std::nullopt;
  return parseInt64(c->get_ref<const std::string&>());
}

std::optional<double> activeKcal(const Json& p) {
  const Json* o = member(p, "activeEnergyBurned");
  if (!o) return std::nullopt;
  // Once the object is there, a missing sum gives 0 and not "no value".
  return numberAt(*o, "kcalSum");
}

std::optional<double> activeMinutes(const Json& p) {
  const Json* o = member(p, "activeMinutes");
  if (!o) return std::nullopt;
  const Json* levels = member(*o, "activeMinutesRollupByActivityLevel");
  // Without a list of levels the day counts as 0 minutes; only a missing activeMinutes object
  // means no value.
  return exerciseMinutes(levels ? *levels : Json::array());
}

std::optional<double> restingHR(const Json& p) {
  const Json* o = member(p, "restingHeartRatePersonalRange");
  if (!o) return std::nullopt;
  return midpoint(numberAt(*o, "beatsPerMinuteMin"), numberAt(*o, "beatsPerMinuteMax"));
}

std::optional<double> hrv(const Json& p) {
  const Json* o = member(p, "heartRateVariabilityPersonalRange");
  if (!o) return std::nullopt;
  return midpoint(numberAt(*o, "averageHeartRateVariabilityMillisecondsMin"),
                  numberAt(*o, "averageHeartRateVariabilityMillisecondsMax"));
}

std::optional<double> weight(const Json& p) {
  const Json* o = member(p, "weight");
  if (!o) return std::nullopt;
  double grams = numberAt(*o, "weightGramsAvg");
  // No weight can be zero or less, so such an average means that nobody was weighed that day.
  if (grams <= 0) return std::nullopt;
  // Grams to kilograms with two decimals: 72346 / 10 = 7234.6, rounded to 7235, then / 100 =
  // 72.35.
  return std::round(grams / 10) / 100;
}

std::optional<double> water(const Json& p) {
  const Json* log = member(p, "hydrationLog");
  if (!log) return std::nullopt;
  const Json* amount = member(*log, "amountConsumed");
  if (!amount) return std::nullopt;
  return numberAt(*amount, "millilitersSum");
}

// A value that the validator refuses is dropped silently. A second value for the same date and
// metric replaces the first, so anything to be added up must be summed before it gets here.
void storeValidated(MetricsByDate& store, const std::string& date, std::string_view key, double value) {
  if (!health::validateMetric(key, value)) return;
  store[date].insert_or_assign(std::string(key), value);
}

}  // namespace

// FetchDays loops over this table, so a new row adds a data type without other changes there. Each
// row holds the API's type name, the metric key to store and the function that reads the value;
// the key must be one that health::validateMetric accepts.
const std::vector<RollupType>& rollupTypes() {
  static const std::vector<RollupType> types = {
      {"steps", "steps", steps},
      {"active-energy-burned", "active_kcal", activeKcal},
      {"active-minutes", "exercise_min", activeMinutes},
      {"daily-resting-heart-rate", "resting_hr_bpm", restingHR},
      {"daily-heart-rate-variability", "hrv_ms", hrv},
      {"weight", "weight_kg", weight},
      {"hydration-log", "water_ml", water},
  };
  return types;
}

// ---- pure functions ----

std::optional<double> parseInt64(std::string_view s) {
  s = base::TrimSpace(s);
  if (s.empty()) return std::nullopt;
  std::string_view digits = s;
  // std::from_chars does not accept a leading plus sign, so it is removed first.
  if (digits.front() == '+') digits.remove_prefix(1);
  long long v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  // The whole text must be a number that fits: "12.5" stops at the dot and gives no value, as does
  // one beyond the 64-bit range.
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return static_cast<double>(v);
}

std::optional<double> midpoint(double low, double high) {
  // A bound of zero or less counts as missing. With both bounds, 58 and 65 give 61.5; with 0 and
  // 62 the result is 62, not 31.
  if (low <= 0 && high <= 0) return std::nullopt;
  if (low <= 0) return high;
  if (high <= 0) return low;
  return roundTo((low + high) / 2, 10);
}

// Adds up the minutes of the levels that count as exercise, comparing names in upper case and by
// substring. Levels of 20 MODERATE, 10 VIGOROUS and 90 LIGHT minutes give 30. Any name without one
// of the three passive words is counted, so a new level name is included by default.
double exerciseMinutes(const Json& levels) {
  double sum = 0;
  if (!levels.is_array()) return sum;
  for (const auto& l : levels) {
    std::string level = base::ToUpper(textAt(l, "activityLevel"));
    if (level.empty()) continue;
    bool passive = false;
    for (const char* word : {"LIGHT", "SEDENTARY", "UNSPECIFIED"}) {
      passive = passive || level.find(word) != std::string::npos;
    }
    if (passive) continue;
    if (auto m = parseInt64(textAt(l, "activeMinutesSum"))) sum += *m;
  }
  return sum;
}

double minutesBetween(std::string_view start, std::string_view end) {
  auto a = ParseRFC3339(start);
  auto b = ParseRFC3339(end);
  // Unreadable times and spans that are empty or run backwards give 0, which sessionMetrics treats
  // as nothing to add.
  if (!a || !b || *b <= *a) return 0;
  double secs = std::chrono::duration<double>(*b - *a).count();
  // Rounds to whole minutes: 29 seconds become 0 and 90 seconds become 2.
  return std::round(secs / 60);
}

// Finds the local day on which the sleeper woke up, the day the whole session is booked on. The
// civil end date in the reply is preferred; if it is missing or not a valid date, the day is
// worked out from the end time and its offset. An empty string means neither worked, and callers
// then drop the session.
std::string wakeDate(const Json& session) {
  const Json empty = Json::object();
  const Json* interval = member(session, "interval");
  const Json& in = interval ? *interval : empty;
  if (const Json* civilEnd = member(in, "civilEndTime")) {
    if (const Json* d = member(*civilEnd, "date"); d && intAt(*d, "year") > 0) {
      std::string date = dateText(*d);
      if (health::ValidDate(date)) return date;
    }
  }
  auto end = base::ParseRFC3339Zoned(textAt(in, "endTime"));
  if (!end) return "";
  auto offset = ParseDuration(textAt(in, "endUtcOffset"));
  // Moves the instant to local time before cutting it down to a day: an end at 23:30 UTC with an
  // offset of two hours belongs to the next day. Without endUtcOffset, the offset written in the
  // timestamp itself is used.
  auto shifted = end->time + std::chrono::duration_cast<SysTime::duration>(
                                 offset ? *offset : std::chrono::seconds(end->offsetSeconds));
  return dayText(date::floor<date::days>(shifted));
}

// Reduces one sleep session to its wake date and its metrics, all still in minutes, so that
// sleepDays can add several sessions of one day before converting.
std::pair<std::string, Metrics> sessionMetrics(const Json& session) {
  std::pair<std::string, Metrics> out{wakeDate(session), {}};
  if (out.first.empty()) return out;
  Metrics& m = out.second;
  double asleep = 0;
  const Json* stages = member(session, "stages");
  // Asks only whether stages were listed, not whether they were usable. A session whose stages are
  // all awake therefore gets no sleep time, instead of falling back to the time in bed.
  bool anyStage = stages && stages->is_array() && !stages->empty();
  if (anyStage) {
    for (const auto& st : *stages) {
      double mins = minutesBetween(textAt(st, "startTime"), textAt(st, "endTime"));
      if (mins <= 0) continue;
      std::string type = base::ToUpper(textAt(st, "type"));
      auto add = [&](const char* key) { m[key] += mins; };
      if (type == "REM") {
        add("sleep_rem_min");
        asleep += mins;
      } else if (type == "DEEP") {
        add("sleep_deep_min");
        asleep += mins;
      } else if (type == "LIGHT") {
        add("sleep_light_min");
        asleep += mins;
      } else if (type == "ASLEEP") {
        // A plain ASLEEP stage adds to the total but has no metric of its own.
        asleep += mins;
      } else if (type == "AWAKE" || type == "RESTLESS") {
        // Time awake is recorded but left out of asleep.
        add("sleep_awake_min");
      }
    }
  }
  const Json* interval = member(session, "interval");
  double inBed = interval ? minutesBetween(textAt(*interval, "startTime"), textAt(*interval, "endTime")) : 0;
  if (inBed > 0) {
    m["sleep_in_bed_min"] = inBed;
    // Without stages the whole interval is taken as sleep, the best figure available.
    if (!anyStage) asleep = inBed;
  }
  // Despite its key the value is in minutes here; sleepDays divides it by 60 once the day is
  // complete.
  if (asleep > 0) m["sleep_hours"] = asleep;
  return out;
}

Json civil(date::sys_days d) {
  date::year_month_day ymd{d};
  return Json{{"year", static_cast<int>(ymd.year())},
              {"month", static_cast<unsigned>(ymd.month())},
              {"day", static_cast<unsigned>(ymd.day())}};
}

// Takes the calendar day in the process's local time zone and returns it as a plain day count. It
// is a label for a date, not the instant of local midnight. struct tm counts years from 1900 and
// months from 0, hence the two corrections.
date::sys_days dayStart(SysTime t) {
  std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return date::sys_days{date::year{tm.tm_year + 1900} / static_cast<unsigned>(tm.tm_mon + 1) /
                        static_cast<unsigned>(tm.tm_mday)};
}

// Walks the range from first to last, both included, so the result is in date order and anything
// stored outside the range is ignored. Days without metrics are left out, not returned empty, and
// so is a day that fails its own validation.
std::vector<health::Day> buildDays(const MetricsByDate& store, date::sys_days first, date::sys_days last,
                                   SysTime updatedAt) {
  std::vector<health::Day> out;
  for (date::sys_days d = first; d <= last; d += date::days{1}) {
    auto it = store.find(dayText(d));
    if (it == store.end() || it->second.empty()) continue;
    health::Day day;
    day.Date = it->first;
    day.Source = kSource;
    day.Metrics = it->second;
    day.UpdatedAt = updatedAt;
    if (day.Metrics.count("hrv_ms")) day.HRVMethod = "rmssd";
    if (day.Validate()) out.push_back(std::move(day));
  }
  return out;
}

// Decides whether one failed call may be passed over. A rejected sign-in is tested first, because
// it would hit each later call as well and must end the fetch even if the error also carries an
// APIError. Missing data and other API errors can be skipped; the rest, such as an unreadable
// reply, cannot.
bool skippable(const Error& err) {
  if (err.Is(googlehttp::ErrSignInRejected)) return false;
  if (err.Is(ErrNoData)) return true;
  return err.As<googlehttp::APIError>() != nullptr;
}

// ---- Client ----

Client::Client(std::shared_ptr<platform::HttpClient> http, ClientOptions options)
    : http_(std::move(http)),
      baseURL_(options.baseURL.empty() ? kDefaultBaseURL : std::move(options.baseURL)),
      timing_(std::move(options.timing)),
      log_(std::move(options.log)) {
  while (!baseURL_.empty() && baseURL_.back() == '/') baseURL_.pop_back();
}

applog::Logger& Client::log() const { return log_ ? *log_ : applog::Process(); }

// Sends one request and stores the parsed object in out, which is written only on full success.
Result<> Client::do_(const Context& ctx, const std::string& method, const std::string& url,
                     const std::optional<Json>& body, Json& out) const {
  if (!http_) return Error("not connected");
  std::shared_ptr<const std::string> bytes;
  // The body is serialised once and shared, so a retry sends the same bytes without another copy.
  if (body) bytes = std::make_shared<const std::string>(DumpJson(*body));
  // Each attempt starts its own copy of the reply; only the last one counts.
  auto received = std::make_shared<std::string>();
  googlehttp::RequestBuilder build = [&]() -> Result<platform::HttpRequest> {
    received->clear();
    platform::HttpRequest r;
    r.method = method;
    r.url = url;
    r.maxErrorBodyBytes = kMaxReplyBytes;
    r.onData = [received](std::string_view chunk) -> Result<> {
      // Beyond the cap the data is dropped while the transfer goes on. A reply cut this way is
      // incomplete JSON, which ParseJson then reports.
      if (received->size() < kMaxReplyBytes) received->append(chunk.substr(0, kMaxReplyBytes - received->size()));
      return {};
    };
    if (bytes) {
      r.SetSharedBody(bytes);
      r.headers.emplace_back("Content-Type", "application/json");
    }
    return r;
  };
  // The rollup calls are POSTs but only read data, so repeating one after a failure changes
  // nothing.
  std::vector<googlehttp::CallOption> opts{googlehttp::ForceIdempotent()};
  if (timing_) opts.push_back(googlehttp::WithTiming(*timing_));
  auto res = TRY(googlehttp::Do(ctx, *http_, build, opts));
  // A refused answer's body comes in the answer itself, not through onData.
  const std::string& text = res.status >= 200 && res.status <= 299 ? *received : res.body;
  // Must come before the general status check: the tag is what lets skippable recognise that an
  // account has no such data.
  if (res.status == 404) return Error::Tagged(ErrNoData, std::string(ErrNoData.text) + " (HTTP 404)");
  if (res.status < 200 || res.status > 299) return googlehttp::StatusError("Health", res.status, text);
  auto parsed = ParseJson(text);
  if (!parsed) return parsed.error().Wrap("unexpected response");
  if (!parsed->is_object()) return Error("unexpected response: the reply is not a JSON object");
  out = std::move(*parsed);
  return {};
}

// Collects the daily points of one data type over first to last, both included. The range is split
// into windows and each window is read page by page; an error in any page discards what was
// gathered so far.
Result<std::vector<Json>> Client::rollups(const Context& ctx, std::string_view dataType, date::sys_days first,
                                          date::sys_days last) const {
  const std::string url = baseURL_ + "/users/me/dataTypes/" + std::string(dataType) + "/dataPoints:dailyRollUp";
  std::vector<Json> points;
  const date::sys_days after = last + date::days{1};
  for (date::sys_days start = first; start <= last; start += date::days{kRollupWindowDays}) {
    // The end day is exclusive, so windows meet without overlap and the last one stops at the day
    // after last. With a window of 14 days, a range of 20 days would be read as 14 and then 6.
    const date::sys_days end = std::min(start + date::days{kRollupWindowDays}, after);
    // Each window starts without a token, since a page token belongs to the query that returned
    // it.
    std::string token;
    for (int page = 0; page < kRollupMaxPages; ++page) {
      Json body{{"range", {{"start", {{"date", civil(start)}}}, {"end", {{"date", civil(end)}}}}},
                {"windowSizeDays", 1},
                {"pageSize", kRollupPageSize}};
      if (!token.empty()) body["pageToken"] = token;
      Json reply;
      if (auto ok = do_(ctx, "POST", url, body, reply); !ok) {
        return ok.error().Wrap(fmt::format("google health {}", dataType));
      }
      if (const Json* list = member(reply, "rollupDataPoints"); list && list->is_array()) {
        for (const auto& p : *list) points.push_back(p);
      }
      token = textAt(reply, "nextPageToken");
      if (token.empty()) break;
    }
  }
  return points;
}

Result<MetricsByDate> Client::sleepDays(const Context& ctx, date::sys_days first, date::sys_days last) const {
  // Filters on the civil end time, so a night is fetched by the day it ends on, matching wakeDate.
  // The upper bound is the day after last, exclusive, which takes in all of the last day.
  const std::string filter =
      fmt::format("sleep.interval.civil_end_time >= \"{}\" AND sleep.interval.civil_end_time < \"{}\"", dayText(first),
                  dayText(last + date::days{1}));
  MetricsByDate out;
  std::string token;
  for (int page = 1;; ++page) {
    base::FormValues q{{"filter", {filter}}, {"pageSize", {"25"}}};
    if (!token.empty()) q["pageToken"] = {token};
    Json reply;
    if (auto ok = do_(ctx, "GET", baseURL_ + "/users/me/dataTypes/sleep/dataPoints?" + base::EncodeForm(q),
                      std::nullopt, reply);
        !ok) {
      return ok.error().Wrap("google health sleep");
    }
    if (const Json* list = member(reply, "dataPoints"); list && list->is_array()) {
      for (const auto& p : *list) {
        const Json* sleep = member(p, "sleep");
        if (!sleep) continue;
        auto [date, metrics] = sessionMetrics(*sleep);
        if (date.empty()) continue;
        // Several sessions may end on one day, so they are summed: a night of 420 minutes and a
        // nap of 30 give 450.
        for (const auto& [k, v] : metrics) out[date][k] += v;
      }
    }
    token = textAt(reply, "nextPageToken");
    if (token.empty()) break;
    // Reached only when another page is waiting, so the note is logged just when something is
    // really cut off. The days read so far are still returned.
    if (page == kSleepMaxPages) {
      log().Info("google health: sleep list cut at the page cap", "pages", kSleepMaxPages);
      break;
    }
  }
  for (auto& [date, m] : out) {
    // Converts minutes to hours after all sessions are added, so rounding happens once: 450
    // becomes 7.5 and 437 becomes 7.28.
    if (auto it = m.find("sleep_hours"); it != m.end()) it->second = roundTo(it->second / 60, 100);
  }
  return out;
}

Result<std::vector<health::Day>> Client::FetchDays(const Context& ctx, SysTime from, SysTime to,
                                                   SysTime updatedAt) const {
  // Both ends become local calendar days, so two times on the same day make a valid range of one
  // day.
  const date::sys_days first = dayStart(from), last = dayStart(to);
  if (last < first) return Error("google health: range ends before it starts");
  MetricsByDate store;
  std::optional<Error> firstSkipped;
  int succeeded = 0;
  // A failed call ends the fetch unless it may be skipped.
  auto judge = [&](const Error& e) -> std::optional<Error> {
    // A cancelled call also shows up as an error, so the context is asked first and its own error
    // is returned.
    if (ctx.Done()) return *ctx.Err();
    if (!skippable(e)) return e;
    if (!firstSkipped) firstSkipped = e;
    return std::nullopt;
  };
  for (const auto& type : rollupTypes()) {
    auto points = rollups(ctx, type.dataType, first, last);
    if (!points) {
      if (auto stop = judge(points.error())) return *stop;
      continue;
    }
    // Counts calls that got through, even without points, so an account with no data yields an
    // empty list and not an error.
    ++succeeded;
    for (const auto& p : *points) {
      auto value = type.extract(p);
      if (!value) continue;
      const Json* start = member(p, "civilStartTime");
      const Json* d = start ? member(*start, "date") : nullptr;
      // A point without a date is filed under "0000-00-00", a day that buildDays does not look up,
      // so it drops out.
      storeValidated(store, dateText(d ? *d : Json::object()), type.metric, *value);
    }
  }
  if (auto sleep = sleepDays(ctx, first, last); !sleep) {
    if (auto stop = judge(sleep.error())) return *stop;
  } else {
    ++succeeded;
    for (const auto& [date, metrics] : *sleep) {
      for (const auto& [k, v] : metrics) storeValidated(store, date, k, v);
    }
  }
  // Skipped errors matter only when no call succeeded at all; then the first one is returned as
  // the cause.
  if (succeeded == 0 && firstSkipped) return *firstSkipped;
  return buildDays(store, first, last, updatedAt);
}

}  // namespace zz::googlehealth
