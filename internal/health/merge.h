#pragma once
// One answer per date from several sources: for every metric the
// highest-priority source that has it wins and lower sources fill gaps.

#include <array>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "internal/health/day.h"

namespace zz::health {

// Highest first. A source not listed ranks after all of them.
inline constexpr std::array<std::string_view, 5> SourcePriority = {"apple_health", "apple_health_export",
                                                                   "health_connect", "google_health", "daily"};

struct Merged {
  std::string Date;
  std::map<std::string, double, std::less<>> Metrics;
  std::map<std::string, std::string, std::less<>> MetricSource;  // who supplied each value
  // Every source of the date that reports the metric, in merge order.
  std::map<std::string, std::vector<std::string>, std::less<>> MetricProviders;
  // Sources that supplied a chosen metric or the workouts, in merge order.
  std::vector<std::string> Sources;
  std::string HRVMethod;             // of the day that supplied hrv_ms
  std::vector<Workout> Workouts;     // the whole list of the first day that has any
  std::optional<SysTime> UpdatedAt;  // the latest among the days in Sources
};

// One record per distinct date, in ascending date order. Days are not
// validated here and the input is not changed.
std::vector<Merged> Merge(const std::vector<Day>& days, std::span<const std::string_view> priority);

// The date's days, already in merge order.
Merged mergeDay(std::string_view date, std::span<const Day* const> days);

}  // namespace zz::health
