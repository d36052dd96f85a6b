/*
 * Turns one day's totals into a health::Day, a rendered note or JSON. ToHealthDay renames and
 * converts the fields, leaves out what is not above zero, limits the workouts, and as its last
 * step drops metrics that fail the health check. RenderHealthDaily builds on it to get the note's
 * path and text. The JSON functions stand apart and write DailyMetrics as it is, without those
 * limits.
 */
#include "internal/synchub/applehealth/metrics.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"
#include "internal/health/note.h"

namespace zz::synchub::applehealth {

namespace {

constexpr std::size_t kMaxNoteWorkouts = 50;
// Counted in bytes, not characters.
constexpr std::size_t kMaxActivityBytes = 80;

// The longest prefix of at most n bytes that ends on a character boundary.
std::string cutAtBoundary(std::string_view s, std::size_t n) {
  if (s.size() <= n) return std::string(s);
  // Here s is longer than n, so s[end] can be read. The loop steps back over UTF-8 continuation
  // bytes: with 79 letters, a two-byte character and n = 80, byte 80 is a continuation byte, so
  // the cut falls at 79.
  std::size_t end = n;
  while (end > 0 && (static_cast<unsigned char>(s[end]) & 0xC0) == 0x80) --end;
  return std::string(s.substr(0, end));
}

}  // namespace

void to_json(Json& j, const WorkoutSummary& w) {
  j = Json::object();
  j["activityType"] = w.ActivityType;
  j["durationMinutes"] = w.DurationMinutes;
  if (w.EnergyKcal != 0) j["energyKcal"] = w.EnergyKcal;
  if (!w.SourceName.empty()) j["sourceName"] = w.SourceName;
}

// The first seven keys are written even when zero; the later ones only when they hold something.
// WorkoutCount is not written.
void to_json(Json& j, const DailyMetrics& m) {
  j = Json::object();
  j["date"] = m.Date;
  j["steps"] = m.Steps;
  j["activeEnergyKcal"] = m.ActiveEnergyKcal;
  j["sleepMinutes"] = m.SleepMinutes;
  j["weightKg"] = m.WeightKg;
  j["hydrationMl"] = m.HydrationML;
  j["mindfulMinutes"] = m.MindfulMinutes;
  if (!m.Workouts.empty()) j["workouts"] = m.Workouts;
  auto optional = [&](const char* key, double v) {
    if (v != 0) j[key] = v;
  };
  optional("exerciseMinutes", m.ExerciseMinutes);
  optional("restingHeartRate", m.RestingHeartRate);
  optional("hrvSdnnMs", m.HRVSDNNMs);
  optional("sleepDeepMinutes", m.SleepDeepMinutes);
  optional("sleepRemMinutes", m.SleepREMMinutes);
  optional("sleepCoreMinutes", m.SleepCoreMinutes);
  optional("sleepAwakeMinutes", m.SleepAwakeMinutes);
  optional("sleepInBedMinutes", m.SleepInBedMinutes);
}

double roundTwoDecimals(double v) { return std::round(v * 100) / 100; }

// The upper bound must not be below 0, as std::clamp needs an ordered range.
double clampTo(double v, double upper) { return std::clamp(v, 0.0, upper); }

void clampMetrics(std::map<std::string, double, std::less<>>& metrics) {
  // Despite the name, a failing value is erased, not pulled into range.
  std::erase_if(metrics, [](const auto& kv) { return !health::validateMetric(kv.first, kv.second); });
}

std::string sanitizeSingleLine(std::string_view s) {
  std::string out(s);
  std::replace(out.begin(), out.end(), '\r', ' ');
  std::replace(out.begin(), out.end(), '\n', ' ');
  return std::string(base::TrimSpace(out));
}

health::Day ToHealthDay(const DailyMetrics& m, SysTime updated) {
  health::Day d;
  d.Date = m.Date;
  d.Source = std::string(kSource);
  d.UpdatedAt = updated;
  auto put = [&](const char* key, double v) {
    // Zero means no data here, so it yields no key.
    if (v > 0) d.Metrics[key] = roundTwoDecimals(v);
  };
  put("steps", static_cast<double>(m.Steps));
  put("active_kcal", m.ActiveEnergyKcal);
  put("exercise_min", m.ExerciseMinutes);
  // Rounding follows the division: 500 minutes become 8.33 hours.
  put("sleep_hours", m.SleepMinutes / 60);
  put("sleep_deep_min", m.SleepDeepMinutes);
  put("sleep_rem_min", m.SleepREMMinutes);
  put("sleep_light_min", m.SleepCoreMinutes);
  put("sleep_awake_min", m.SleepAwakeMinutes);
  if (m.SleepInBedMinutes > 0) {
    // In-bed time may not be less than asleep plus awake: 500 in bed with 540 asleep and 30 awake
    // gives 570.
    put("sleep_in_bed_min", std::max(m.SleepInBedMinutes, m.SleepMinutes + m.SleepAwakeMinutes));
  }
  put("resting_hr_bpm", m.RestingHeartRate);
  put("weight_kg", m.WeightKg);
  put("water_ml", m.HydrationML);
  put("mindful_min", m.MindfulMinutes);
  if (m.HRVSDNNMs > 0) {
    put("hrv_ms", m.HRVSDNNMs);
    d.HRVMethod = "sdnn";
  }
  // A caller that fills the list but not the count, as a parsed legacy note may, still gets the
  // list's size.
  const std::int64_t count = std::max<std::int64_t>(m.WorkoutCount, static_cast<std::int64_t>(m.Workouts.size()));
  if (count > 0) d.Metrics["workout_count"] = static_cast<double>(count);
  for (std::size_t i = 0; i < m.Workouts.size() && i < kMaxNoteWorkouts; ++i) {
    const WorkoutSummary& w = m.Workouts[i];
    health::Workout hw;
    hw.ActivityType = sanitizeSingleLine(w.ActivityType);
    // Done before the cut, so a name of blanks gets the substitute.
    if (hw.ActivityType.empty()) hw.ActivityType = "Workout";
    // Cut at a character boundary, so the note never holds a broken one.
    hw.ActivityType = cutAtBoundary(hw.ActivityType, kMaxActivityBytes);
    hw.DurationMin = clampTo(roundTwoDecimals(w.DurationMinutes), 1440);
    hw.Kcal = clampTo(roundTwoDecimals(w.EnergyKcal), 50000);
    d.Workouts.push_back(std::move(hw));
  }
  // Runs after every metric is set, workout_count included.
  clampMetrics(d.Metrics);
  return d;
}

Result<RenderedNote> RenderHealthDaily(const DailyMetrics& m, SysTime updated) {
  const health::Day day = ToHealthDay(m, updated);
  RenderedNote out;
  // A date the path builder refuses ends the call here, before rendering.
  out.path = TRY(health::FilePath(day.Source, day.Date));
  out.text = TRY(health::Render(day));
  return out;
}

}  // namespace zz::synchub::applehealth
