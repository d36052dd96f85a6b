/*
 * Checks one day of health data against fixed limits and builds the path of its note.
 * Day::Validate goes through date, source, metrics, HRV method, workouts and device in that order
 * and stops at the first failure. FilePath shares the date and source checks, so a path is built
 * only from values that pass them. Failures are made by invalid(), which ties them to ErrInvalid.
 * orderMetrics turns the byte-ordered metric map into display order for Validate.
 */
#include "internal/health/day.h"

#include <algorithm>
#include <cmath>

#include <date/date.h>
#include <fmt/format.h>

#include "base/floatfmt.h"
#include "base/text.h"

namespace zz::health {

// Keep the keys the same set as MetricOrder: a key found in only one of the two is reported by
// Validate as an unknown metric. The 1440 limits are the minutes in a day.
const std::map<std::string, double, std::less<>> MetricBounds = {
    {"steps", 500000},         {"active_kcal", 50000},     {"exercise_min", 1440},  {"workout_count", 200},
    {"sleep_hours", 24},       {"sleep_deep_min", 1440},   {"sleep_rem_min", 1440}, {"sleep_light_min", 1440},
    {"sleep_awake_min", 1440}, {"sleep_in_bed_min", 1440}, {"resting_hr_bpm", 300}, {"hrv_ms", 1000},
    {"weight_kg", 1000},       {"water_ml", 50000},        {"mindful_min", 1440},
};

const std::map<std::string, std::string, std::less<>> MetricLabels = {
    {"steps", "Steps"},
    {"active_kcal", "Active energy (kcal)"},
    {"exercise_min", "Exercise (min)"},
    {"workout_count", "Workouts"},
    {"sleep_hours", "Sleep (h)"},
    {"sleep_deep_min", "Deep sleep (min)"},
    {"sleep_rem_min", "REM sleep (min)"},
    {"sleep_light_min", "Light sleep (min)"},
    {"sleep_awake_min", "Awake (min)"},
    {"sleep_in_bed_min", "In bed (min)"},
    {"resting_hr_bpm", "Resting heart rate (bpm)"},
    {"hrv_ms", "HRV (ms)"},
    {"weight_kg", "Weight (kg)"},
    {"water_ml", "Water (mL)"},
    {"mindful_min", "Mindful (min)"},
};

const std::map<std::string, std::string, std::less<>> SourceLabels = {
    {"apple_health", "Apple Health"},
    {"apple_health_export", "Apple Health export"},
    {"health_connect", "Health Connect"},
    {"google_health", "Google Health (Fitbit)"},
    {"daily", "Daily notes"},
};

namespace {

constexpr std::size_t kMaxWorkouts = 50;
// Limits count bytes, not characters, so a two-byte UTF-8 letter uses up two.
constexpr std::size_t kMaxActivityBytes = 80;
constexpr std::size_t kMaxDeviceBytes = 120;

// Compares plain ASCII, so the result doesn't depend on the locale and a negative char is fine.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

bool multiLine(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

bool validMethod(std::string_view m) { return m == "sdnn" || m == "rmssd"; }

Result<> checkSource(std::string_view source) {
  if (!validSourceID(source)) return invalid(fmt::format("source {} is not a valid source id", Quote(source)));
  return {};
}

Result<> checkDate(std::string_view date) {
  if (!ValidDate(date)) return invalid(fmt::format("date {} is not YYYY-MM-DD", Quote(date)));
  return {};
}

}  // namespace

// Walks two byte-ordered sequences together, so k only moves forward. With metrics bb and steps, k
// stops at exercise_min, which is past bb, so bb is unknown; it then moves on to steps, whose
// display position is 0, and fills known[0]. The result points into the caller's map and must not
// outlive it.
OrderedMetrics orderMetrics(const std::map<std::string, double, std::less<>>& metrics) {
  // MetricOrder's keys in byte order, each with its display position.
  static const std::vector<std::pair<std::string_view, std::size_t>> sorted = [] {
    std::vector<std::pair<std::string_view, std::size_t>> v;
    for (std::size_t i = 0; i < MetricOrder.size(); ++i) v.emplace_back(MetricOrder[i], i);
    std::sort(v.begin(), v.end());
    return v;
  }();
  OrderedMetrics out;
  auto k = sorted.begin();
  for (const auto& [key, value] : metrics) {
    while (k != sorted.end() && k->first < key) ++k;
    if (k != sorted.end() && k->first == key) {
      out.known[k->second] = &value;
    } else {
      out.unknown.push_back(key);
    }
  }
  return out;
}

Error invalid(std::string detail) { return Error::Because(ErrInvalid, detail); }

bool ValidDate(std::string_view s) {
  // The length test comes first because the indexing after it needs ten characters.
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t i : {0, 1, 2, 3, 5, 6, 8, 9}) {
    if (!isDigit(s[i])) return false;
  }
  auto num = [&](std::size_t at, std::size_t n) {
    int v = 0;
    for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (s[i] - '0');
    return v;
  };
  // The shape is right by now; ok() refuses what the calendar lacks, so 2023-02-29 fails and
  // 2024-02-29 passes.
  const date::year_month_day ymd{date::year(num(0, 4)), date::month(static_cast<unsigned>(num(5, 2))),
                                 date::day(static_cast<unsigned>(num(8, 2)))};
  return ymd.ok();
}

bool validSourceID(std::string_view s) {
  if (s.size() < 2 || s.size() > 40 || s == "daily") return false;
  if (s[0] < 'a' || s[0] > 'z') return false;
  for (char c : s) {
    // With no slash or dot let through, an id stays a single folder name in FilePath.
    if (!((c >= 'a' && c <= 'z') || isDigit(c) || c == '_')) return false;
  }
  return true;
}

Result<> validateMetric(std::string_view key, double value) {
  auto it = MetricBounds.find(key);
  if (it == MetricBounds.end()) return invalid(fmt::format("unknown metric {}", Quote(key)));
  // The finite test is needed for NaN, which is neither below 0 nor above the bound and would
  // otherwise pass.
  if (!std::isfinite(value) || value < 0 || value > it->second) {
    return invalid(fmt::format("metric {}={} is outside 0..{}", key, FormatG(value), FormatG(it->second)));
  }
  return {};
}

Result<> Day::Validate() const {
  TRY(checkDate(Date));
  TRY(checkSource(Source));
  // Known keys in display order, then unknown ones in byte order, so the
  // failure reported is the same on every run.
  const OrderedMetrics ordered = orderMetrics(Metrics);
  for (std::size_t i = 0; i < MetricOrder.size(); ++i) {
    if (ordered.known[i]) TRY(validateMetric(MetricOrder[i], *ordered.known[i]));
  }
  if (!ordered.unknown.empty()) return invalid(fmt::format("unknown metric {}", Quote(ordered.unknown.front())));
  // A bad method beside hrv_ms fails here; the next check therefore sees a bad method only on days
  // without hrv_ms. A valid method without a value passes both.
  if (Metrics.count("hrv_ms") && !validMethod(HRVMethod)) {
    return invalid("hrv_ms needs hrv_method sdnn or rmssd");
  }
  if (!HRVMethod.empty() && !validMethod(HRVMethod)) {
    return invalid(fmt::format("hrv_method {} is not sdnn or rmssd", Quote(HRVMethod)));
  }
  if (Workouts.size() > kMaxWorkouts) return invalid(fmt::format("more than {} workouts", kMaxWorkouts));
  for (std::size_t i = 0; i < Workouts.size(); ++i) {
    const Workout& w = Workouts[i];
    // Blanks are trimmed only for the emptiness test; the length counts them.
    if (base::TrimSpace(w.ActivityType).empty() || w.ActivityType.size() > kMaxActivityBytes ||
        multiLine(w.ActivityType)) {
      return invalid(fmt::format("workouts[{}].activity_type is empty, too long or multi-line", i));
    }
    const bool durationOK = std::isfinite(w.DurationMin) && w.DurationMin >= 0 && w.DurationMin <= 1440;
    const bool kcalOK = std::isfinite(w.Kcal) && w.Kcal >= 0 && w.Kcal <= 50000;
    if (!durationOK || !kcalOK) return invalid(fmt::format("workouts[{}] has an out-of-range duration or kcal", i));
  }
  if (DeviceID.size() > kMaxDeviceBytes || multiLine(DeviceID)) return invalid("device_id is too long or multi-line");
  return {};
}

Result<std::string> FilePath(std::string_view source, std::string_view date) {
  // The source is checked before the date, the reverse of Day::Validate, which decides the message
  // when both are bad.
  TRY(checkSource(source));
  TRY(checkDate(date));
  return fmt::format("Health/Sources/{}/{}/{}.md", source, date.substr(0, 4), date);
}

}  // namespace zz::health
