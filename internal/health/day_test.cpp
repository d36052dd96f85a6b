/*
 * Fixes the exact error text of the validation rules and of FilePath. The table test builds a
 * passing day with goodDay(), lets the case's function change it and compares what Validate
 * returns, so a failure comes from that change alone. Several limits are tested on both sides,
 * with the last accepted value and the first refused one. Where a day has two faults, the expected
 * text also fixes which check comes first.
 */
#include "internal/health/day.h"

#include <cmath>
#include <functional>
#include <limits>

#include <gtest/gtest.h>

namespace zz::health {
namespace {

// The smallest day that passes: metrics, workouts, method and device may all be left empty.
Day goodDay() {
  Day d;
  d.Date = "2024-03-05";
  d.Source = "google_health";
  return d;
}

TEST(HealthValidate, CaseTable) {
  const double nan = std::nan("");
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    const char* name;
    std::function<void(Day&)> change;
    std::string error;  // the whole text; empty when the day passes
  };
  // Returns a change that fills the day with n valid workouts, so only their number can fail.
  auto workouts = [](std::size_t n) { return [n](Day& d) { d.Workouts.assign(n, Workout{"Run", "", 30, 0}); }; };
  // The duration and kcal are valid, so only the activity text can fail. The 81-byte case is 79
  // letters between two blanks: trimmed it would fit, but the untrimmed length counts.
  auto activity = [](std::string a) { return [a](Day& d) { d.Workouts = {Workout{a, "", 10, 0}}; }; };
  const Case cases[] = {
      {"empty day", [](Day&) {}, ""},
      {"bounds and zero",
       [](Day& d) {
         // Bounds are inclusive, so 24 hours and 500000 steps still pass, as does 0.
         d.Metrics = {{"sleep_hours", 24}, {"steps", 500000}, {"water_ml", 0}};
       },
       ""},
      {"over the bound",
       [](Day& d) {
         d.Metrics = {{"steps", 600000}};
       },
       "invalid health rollup: metric steps=600000 is outside 0..500000"},
      {"negative",
       [](Day& d) {
         d.Metrics = {{"sleep_hours", -1}};
       },
       "invalid health rollup: metric sleep_hours=-1 is outside 0..24"},
      {"NaN",
       [=](Day& d) {
         // Only the finite check catches this, since comparisons with NaN are false.
         d.Metrics = {{"steps", nan}};
       },
       "invalid health rollup: metric steps=NaN is outside 0..500000"},
      {"infinity",
       [=](Day& d) {
         d.Metrics = {{"active_kcal", inf}};
       },
       "invalid health rollup: metric active_kcal=+Inf is outside 0..50000"},
      {"big bound in %g",
       [](Day& d) {
         // Shows how large values are printed: seven digits switch to exponent form, while 600000
         // above stays plain.
         d.Metrics = {{"steps", 1234567}};
       },
       "invalid health rollup: metric steps=1.234567e+06 is outside 0..500000"},
      {"unknown metric",
       [](Day& d) {
         d.Metrics = {{"vo2max", 40}};
       },
       "invalid health rollup: unknown metric \"vo2max\""},
      {"display order decides between bad metrics",
       [](Day& d) {
         // The map yields aaa first, but known metrics are checked before unknown ones, and steps
         // has display position 0 against 12 for weight_kg.
         d.Metrics = {{"aaa", 1}, {"weight_kg", -1}, {"steps", -1}};
       },
       "invalid health rollup: metric steps=-1 is outside 0..500000"},
      {"unknown keys after known ones, in byte order",
       [](Day& d) {
         // mindful_min is valid and last in display order, so all known keys pass before bb, the
         // lower of the two unknown keys, is reported.
         d.Metrics = {{"zz", 1}, {"bb", 1}, {"mindful_min", 5}};
       },
       "invalid health rollup: unknown metric \"bb\""},
      {"2023-02-29", [](Day& d) { d.Date = "2023-02-29"; },
       "invalid health rollup: date \"2023-02-29\" is not YYYY-MM-DD"},
      {"2024-02-29", [](Day& d) { d.Date = "2024-02-29"; }, ""},
      {"2024-1-05", [](Day& d) { d.Date = "2024-1-05"; },
       "invalid health rollup: date \"2024-1-05\" is not YYYY-MM-DD"},
      {"2024-13-01", [](Day& d) { d.Date = "2024-13-01"; },
       "invalid health rollup: date \"2024-13-01\" is not YYYY-MM-DD"},
      {"date before source",
       [](Day& d) {
         // Both fields are bad; the date is reported because Validate checks it first.
         d.Date = "x";
         d.Source = "X";
       },
       "invalid health rollup: date \"x\" is not YYYY-MM-DD"},
      {"hrv with SDNN",
       [](Day& d) {
         d.Metrics = {{"hrv_ms", 40}};
         // Method names are case-sensitive. The hrv_ms check runs before the one that quotes a bad
         // method, so SDNN isn't named in the message.
         d.HRVMethod = "SDNN";
       },
       "invalid health rollup: hrv_ms needs hrv_method sdnn or rmssd"},
      {"hrv without method",
       [](Day& d) {
         d.Metrics = {{"hrv_ms", 40}};
       },
       "invalid health rollup: hrv_ms needs hrv_method sdnn or rmssd"},
      {"hrv with sdnn",
       [](Day& d) {
         d.Metrics = {{"hrv_ms", 40}};
         d.HRVMethod = "sdnn";
       },
       ""},
      {"rmssd without hrv", [](Day& d) { d.HRVMethod = "rmssd"; }, ""},
      {"other method without hrv", [](Day& d) { d.HRVMethod = "pnn50"; },
       "invalid health rollup: hrv_method \"pnn50\" is not sdnn or rmssd"},
      {"50 workouts", workouts(50), ""},
      {"51 workouts", workouts(51), "invalid health rollup: more than 50 workouts"},
      {"activity of 80 bytes", activity(std::string(80, 'a')), ""},
      {"activity of 81 bytes", activity(" " + std::string(79, 'a') + " "),
       "invalid health rollup: workouts[0].activity_type is empty, too long or multi-line"},
      {"activity of blanks", activity("   "),
       "invalid health rollup: workouts[0].activity_type is empty, too long or multi-line"},
      {"activity on two lines", activity("Run\nfast"),
       "invalid health rollup: workouts[0].activity_type is empty, too long or multi-line"},
      {"duration 0 and no kcal",
       [](Day& d) {
         d.Workouts = {Workout{"Yoga", "", 0, 0}};
       },
       ""},
      {"second workout out of range",
       [](Day& d) {
         // The index in the message counts from 0, so the second workout is workouts[1]; its 1441
         // minutes are one over the limit.
         d.Workouts = {Workout{"Yoga", "", 10, 0}, Workout{"Run", "", 1441, 0}};
       },
       "invalid health rollup: workouts[1] has an out-of-range duration or kcal"},
      {"kcal NaN",
       [=](Day& d) {
         d.Workouts = {Workout{"Run", "", 10, nan}};
       },
       "invalid health rollup: workouts[0] has an out-of-range duration or kcal"},
      {"start never checked",
       [](Day& d) {
         // Start may even hold a line break, and 50000 kcal is the inclusive limit.
         d.Workouts = {Workout{"Run", "not a time\n", 10, 50000}};
       },
       ""},
      {"device of 120 bytes", [](Day& d) { d.DeviceID = std::string(120, 'd'); }, ""},
      {"device of 121 bytes", [](Day& d) { d.DeviceID = std::string(121, 'd'); },
       "invalid health rollup: device_id is too long or multi-line"},
      {"device on two lines", [](Day& d) { d.DeviceID = "a\rb"; },
       "invalid health rollup: device_id is too long or multi-line"},
      {"source daily", [](Day& d) { d.Source = "daily"; },
       "invalid health rollup: source \"daily\" is not a valid source id"},
      {"source of one letter", [](Day& d) { d.Source = "x"; },
       "invalid health rollup: source \"x\" is not a valid source id"},
      {"source with a capital", [](Day& d) { d.Source = "Google"; },
       "invalid health rollup: source \"Google\" is not a valid source id"},
      {"source of 41", [](Day& d) { d.Source = "a" + std::string(40, 'b'); },
       "invalid health rollup: source \"a" + std::string(40, 'b') + "\" is not a valid source id"},
      {"source of 40", [](Day& d) { d.Source = "a" + std::string(39, 'b'); }, ""},
      {"source x1", [](Day& d) { d.Source = "x1"; }, ""},
      {"source starting with a digit", [](Day& d) { d.Source = "1x"; },
       "invalid health rollup: source \"1x\" is not a valid source id"},
  };
  for (const Case& c : cases) {
    // Adds the case name to failure output, since all cases share the same assertions.
    SCOPED_TRACE(c.name);
    Day d = goodDay();
    c.change(d);
    auto r = d.Validate();
    if (c.error.empty()) {
      // gtest evaluates the streamed text only when the check fails, so error() isn't called on a
      // success.
      EXPECT_TRUE(r) << r.error().Message();
      continue;
    }
    // ASSERT leaves the whole test, so after a day that wrongly passes the remaining cases don't
    // run.
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.error);
    EXPECT_TRUE(r.error().Is(ErrInvalid));
  }
}

TEST(HealthFilePath, PathAndRefusals) {
  auto p = FilePath("google_health", "2024-03-05");
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, "Health/Sources/google_health/2024/2024-03-05.md");
  // Both arguments are bad; the message names the source, because FilePath checks it before the
  // date.
  auto daily = FilePath("daily", "not a date");
  ASSERT_FALSE(daily);
  EXPECT_EQ(daily.error().Message(), "invalid health rollup: source \"daily\" is not a valid source id");
  EXPECT_TRUE(daily.error().Is(ErrInvalid));
  // February 30 has the right shape but doesn't exist, even in the leap year 2024.
  auto date = FilePath("apple_health_export", "2024-02-30");
  ASSERT_FALSE(date);
  EXPECT_EQ(date.error().Message(), "invalid health rollup: date \"2024-02-30\" is not YYYY-MM-DD");
  EXPECT_TRUE(date.error().Is(ErrInvalid));
}

}  // namespace
}  // namespace zz::health
