#pragma once
// One calendar day of an Apple Health export, and its health day note.

#include <cstdint>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/timefmt.h"
#include "internal/health/day.h"

namespace zz::synchub::applehealth {

inline constexpr std::string_view kSource = "apple_health_export";

struct WorkoutSummary {
  std::string ActivityType;  // single line
  double DurationMinutes = 0;
  double EnergyKcal = 0;
  std::string SourceName;  // the app or device that recorded it; single line
};

struct DailyMetrics {
  std::string Date;  // YYYY-MM-DD
  std::int64_t Steps = 0;
  double ActiveEnergyKcal = 0;
  double SleepMinutes = 0;  // asleep, all stages
  double WeightKg = 0;
  double HydrationML = 0;
  double MindfulMinutes = 0;
  // The day's first workouts in file order. The import keeps at most the
  // first 50 (all a day note shows) and counts the rest in WorkoutCount,
  // so a file of millions of workouts cannot exhaust memory.
  std::vector<WorkoutSummary> Workouts;
  std::int64_t WorkoutCount = 0;  // every workout of the day; at least Workouts.size()
  double ExerciseMinutes = 0;
  double RestingHeartRate = 0;
  double HRVSDNNMs = 0;
  double SleepDeepMinutes = 0;
  double SleepREMMinutes = 0;
  double SleepCoreMinutes = 0;  // core, that is light, sleep
  double SleepAwakeMinutes = 0;
  double SleepInBedMinutes = 0;
};

void to_json(Json& j, const WorkoutSummary& w);
void to_json(Json& j, const DailyMetrics& m);

// Value x 100 rounded to the nearest integer (halves away from zero), / 100.
double roundTwoDecimals(double v);
double clampTo(double v, double upper);
// Drops every metric that fails the health metric check.
void clampMetrics(std::map<std::string, double, std::less<>>& metrics);
// CR and LF become blanks; then blanks at the ends go.
std::string sanitizeSingleLine(std::string_view s);

health::Day ToHealthDay(const DailyMetrics& m, SysTime updated);

struct RenderedNote {
  std::string path;  // vault-relative, forward slashes
  std::string text;
};
Result<RenderedNote> RenderHealthDaily(const DailyMetrics& m, SysTime updated);

}  // namespace zz::synchub::applehealth
