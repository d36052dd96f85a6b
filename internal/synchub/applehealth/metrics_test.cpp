/*
 * Checks the conversion from DailyMetrics to a health day, the rendered note and the JSON form.
 * The case table fills a fresh day, runs ToHealthDay and checks the result, one rule a case. A
 * second test renders a note and parses it back, so writer and reader are held to the same format.
 * The last one fixes the JSON text exactly, key order included.
 */
#include "internal/synchub/applehealth/metrics.h"

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "internal/health/note.h"
#include "internal/vault/frontmatter.h"

namespace zz::synchub::applehealth {
namespace {

// A fixed time, so UpdatedAt can be compared exactly.
const SysTime kNow = SysTime(std::chrono::seconds(1709719200));

TEST(AppleHealthDay, ToHealthDayCaseTable) {
  struct Case {
    const char* name;
    // Changes a day whose date is already set; check then sees the converted result.
    std::function<void(DailyMetrics&)> fill;
    std::function<void(const health::Day&)> check;
  };
  auto workouts = [](int n) {
    // n is captured by value because the returned function runs after this call has ended.
    return [n](DailyMetrics& m) {
      for (int i = 0; i < n; ++i) m.Workouts.push_back({"Run", 30, 100, "watch"});
      m.WorkoutCount = n;
    };
  };
  const Case cases[] = {
      {"sleep without in-bed minutes", [](DailyMetrics& m) { m.SleepMinutes = 540, m.SleepAwakeMinutes = 30; },
       [](const health::Day& d) {
         EXPECT_EQ(d.Metrics.at("sleep_hours"), 9);
         EXPECT_EQ(d.Metrics.at("sleep_awake_min"), 30);
         // Without in-bed minutes the key is absent, even though asleep plus awake would give 570.
         EXPECT_EQ(d.Metrics.count("sleep_in_bed_min"), 0u);
       }},
      {"in bed is at least asleep plus awake",
       [](DailyMetrics& m) { m.SleepMinutes = 540, m.SleepAwakeMinutes = 30, m.SleepInBedMinutes = 500; },
       [](const health::Day& d) { EXPECT_EQ(d.Metrics.at("sleep_in_bed_min"), 570); }},
      {"60 workouts: 50 written, all counted", workouts(60),
       [](const health::Day& d) {
         EXPECT_EQ(d.Workouts.size(), 50u);
         // The count is taken from the day's total, not from the 50 workouts written.
         EXPECT_EQ(d.Metrics.at("workout_count"), 60);
       }},
      {"201 workouts: the count is dropped, 50 still written", workouts(201),
       [](const health::Day& d) {
         EXPECT_EQ(d.Workouts.size(), 50u);
         // 201 fails the health metric check, so the key is erased; the workout list is limited
         // separately and stays.
         EXPECT_EQ(d.Metrics.count("workout_count"), 0u);
       }},
      {"workout limits and names",
       [](DailyMetrics& m) {
         // WorkoutCount stays 0 here, so the expected count of 3 comes from the list's size.
         m.Workouts = {
             {"Long", 2000, 60000.004, ""}, {"  ", 10, 0, ""}, {std::string(79, 'a') + "\xC3\xA9x", 1, 0, ""}};
       },
       [](const health::Day& d) {
         ASSERT_EQ(d.Workouts.size(), 3u);
         EXPECT_EQ(d.Workouts[0].DurationMin, 1440);
         // 60000.004 is rounded to 60000 and then capped at 50000.
         EXPECT_EQ(d.Workouts[0].Kcal, 50000);
         EXPECT_EQ(d.Workouts[1].ActivityType, "Workout");
         // The two-byte character fills bytes 79 and 80, so a cut at 80 would split it and moves
         // back to 79.
         EXPECT_EQ(d.Workouts[2].ActivityType, std::string(79, 'a'));  // never half a character
         EXPECT_EQ(d.Metrics.at("workout_count"), 3);
         EXPECT_TRUE(d.Validate());
       }},
      {"HRV rounded, with its method; zero steps left out", [](DailyMetrics& m) { m.HRVSDNNMs = 45.678, m.Steps = 0; },
       [](const health::Day& d) {
         // 45.678 x 100 rounds to 4568, which gives 45.68.
         EXPECT_EQ(d.Metrics.at("hrv_ms"), 45.68);
         EXPECT_EQ(d.HRVMethod, "sdnn");
         EXPECT_EQ(d.Metrics.count("steps"), 0u);
       }},
      {"every field maps to its key",
       [](DailyMetrics& m) {
         // SleepMinutes is left at 0, so the expected map has no sleep_hours although the stages
         // are set.
         m.Steps = 8123, m.ActiveEnergyKcal = 412.345, m.ExerciseMinutes = 31, m.SleepDeepMinutes = 60;
         m.SleepREMMinutes = 70, m.SleepCoreMinutes = 200, m.RestingHeartRate = 58, m.WeightKg = 70.1;
         m.HydrationML = 1500, m.MindfulMinutes = 10;
       },
       [](const health::Day& d) {
         const std::map<std::string, double, std::less<>> want = {
             {"steps", 8123},       {"active_kcal", 412.35},  {"exercise_min", 31},   {"sleep_deep_min", 60},
             {"sleep_rem_min", 70}, {"sleep_light_min", 200}, {"resting_hr_bpm", 58}, {"weight_kg", 70.1},
             {"water_ml", 1500},    {"mindful_min", 10}};
         // Comparing whole maps also catches an unexpected extra key.
         EXPECT_EQ(d.Metrics, want);
         EXPECT_EQ(d.Source, "apple_health_export");
         EXPECT_EQ(d.UpdatedAt, kNow);
         EXPECT_EQ(d.DeviceID, "");
       }},
      {"out-of-range metrics are dropped, not capped",
       [](DailyMetrics& m) { m.Steps = 600000, m.RestingHeartRate = 301, m.HRVSDNNMs = 1200; },
       [](const health::Day& d) {
         // Each of the three values is above what the health check allows, so nothing remains, and
         // a day without metrics is still valid.
         EXPECT_TRUE(d.Metrics.empty());
         EXPECT_TRUE(d.Validate());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    DailyMetrics m;
    m.Date = "2024-03-06";
    c.fill(m);
    c.check(ToHealthDay(m, kNow));
  }
}

TEST(AppleHealthDay, RenderedNoteReadsBack) {
  DailyMetrics m;
  m.Date = "2024-03-06";
  m.Steps = 2000;
  // The bar in the name tests that the note's format does not split it on reading back.
  m.Workouts = {{"Run | trail", 45, 300, "watch"}};
  auto note = RenderHealthDaily(m, kNow);
  ASSERT_TRUE(note) << note.error().Message();
  EXPECT_EQ(note->path, "Health/Sources/apple_health_export/2024/2024-03-06.md");
  auto back = health::FromFields(vault::ParseFrontMatter(note->text).frontMatter);
  ASSERT_TRUE(back) << back.error().Message();
  EXPECT_EQ(back->Metrics.at("steps"), 2000);
  EXPECT_EQ(back->Workouts[0].ActivityType, "Run | trail");

  // Month and day without leading zeros are refused, not padded.
  m.Date = "2024-3-6";
  EXPECT_FALSE(RenderHealthDaily(m, kNow));
}

TEST(AppleHealthDay, JsonForm) {
  DailyMetrics m;
  m.Date = "2024-03-06";
  m.Steps = 5;
  m.SleepDeepMinutes = 20;
  m.Workouts = {{"Run", 30, 0, ""}};
  // Whole doubles print as 0.0 while steps, an integer, prints as 5. The workout's zero energy and
  // empty source leave no keys.
  EXPECT_EQ(Json(m).dump(),
            R"({"date":"2024-03-06","steps":5,"activeEnergyKcal":0.0,"sleepMinutes":0.0,"weightKg":0.0,)"
            R"("hydrationMl":0.0,"mindfulMinutes":0.0,"workouts":[{"activityType":"Run","durationMinutes":30.0}],)"
            R"("sleepDeepMinutes":20.0})");
}

}  // namespace
}  // namespace zz::synchub::applehealth
