#pragma once
// One source's health metrics for one calendar date, the closed set of
// metric keys with their bounds and labels, the source ids, the validation
// every writer and reader applies, and the vault path of a day note.

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"

namespace zz::health {

// Every validation failure wraps this; its text leads every message.
inline constexpr Sentinel ErrInvalid{"invalid health rollup"};

struct Workout {
  std::string ActivityType;  // one line, 1 to 80 bytes
  std::string Start;         // as the source gives it; never validated
  double DurationMin = 0;    // 0 to 1440
  double Kcal = 0;           // 0 to 50000; 0 means not given
};

struct Day {
  std::string Date;                                    // YYYY-MM-DD, the source's civil date
  std::string Source;                                  // a source id
  std::map<std::string, double, std::less<>> Metrics;  // metric key to value; may be empty
  std::string HRVMethod;                               // "sdnn", "rmssd" or empty
  std::vector<Workout> Workouts;                       // at most 50
  std::string DeviceID;                                // one line, at most 120 bytes
  std::optional<SysTime> UpdatedAt;                    // when the source was read; none when not given

  // The first failed check, or none; every error wraps ErrInvalid.
  Result<> Validate() const;
};

// The metric keys in display order.
inline constexpr std::array<std::string_view, 15> MetricOrder = {
    "steps",          "active_kcal",   "exercise_min",    "workout_count",   "sleep_hours",
    "sleep_deep_min", "sleep_rem_min", "sleep_light_min", "sleep_awake_min", "sleep_in_bed_min",
    "resting_hr_bpm", "hrv_ms",        "weight_kg",       "water_ml",        "mindful_min",
};
// Each metric key's inclusive upper bound (the lower bound is 0).
extern const std::map<std::string, double, std::less<>> MetricBounds;
extern const std::map<std::string, std::string, std::less<>> MetricLabels;
// Display labels of the known source ids.
extern const std::map<std::string, std::string, std::less<>> SourceLabels;

// The day's metrics by display order (null where absent), found in one
// pass over the map; unknown keys come back in byte order.
struct OrderedMetrics {
  std::array<const double*, MetricOrder.size()> known{};
  std::vector<std::string_view> unknown;
};
OrderedMetrics orderMetrics(const std::map<std::string, double, std::less<>>& metrics);

// A validation error: "invalid health rollup: <detail>".
Error invalid(std::string detail);

// YYYY-MM-DD naming a real calendar date.
bool ValidDate(std::string_view s);
// Two to forty of a-z, 0-9 and "_", starting with a letter; never "daily",
// which names records derived in memory that are never written.
bool validSourceID(std::string_view s);
Result<> validateMetric(std::string_view key, double value);

// "Health/Sources/<source>/<YYYY>/<YYYY-MM-DD>.md", with forward slashes.
Result<std::string> FilePath(std::string_view source, std::string_view date);

}  // namespace zz::health
