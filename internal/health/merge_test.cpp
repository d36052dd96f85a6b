/*
 * Checks how days from several sources combine, with the real SourcePriority list. Each case gives
 * input days, often in the wrong order on purpose, and a function that examines the merged
 * records; one loop at the end runs Merge on all of them. The cases cover who wins a metric, who
 * is listed as source or provider, which update time is kept, and how workouts and the HRV method
 * are chosen. The loop also checks that the input order is left as it was.
 */
#include "internal/health/merge.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zz::health {
namespace {

using Strings = std::vector<std::string>;

Day day(std::string date, std::string source, std::map<std::string, double, std::less<>> metrics,
        std::optional<SysTime> updated = std::nullopt) {
  Day d;
  d.Date = std::move(date);
  d.Source = std::move(source);
  d.Metrics = std::move(metrics);
  d.UpdatedAt = updated;
  return d;
}

// Hours on one fixed day; the tests depend only on which time is later.
SysTime at(int hour) { return SysTime(std::chrono::hours(24 * 19000 + hour)); }

TEST(HealthMerge, CaseTable) {
  struct Case {
    const char* name;
    std::vector<Day> days;
    // A function instead of a full expected record lets a case check only the fields it is about.
    std::function<void(const std::vector<Merged>&)> check;
  };
  auto workout = [](std::string name) { return std::vector<Workout>{Workout{std::move(name), "", 30, 0}}; };
  std::vector<Case> cases;
  cases.push_back({"export beats Google for steps, Google fills sleep",
                   {day("2024-03-05", "google_health", {{"steps", 9000}, {"sleep_hours", 7}}, at(5)),
                    day("2024-03-05", "apple_health_export", {{"steps", 8000}}, at(3))},
                   [](const std::vector<Merged>& m) {
                     ASSERT_EQ(m.size(), 1u);
                     // Rank decides, not size or input order: the export is second in the priority
                     // list and Google fourth, so 8000 wins over 9000.
                     EXPECT_EQ(m[0].Metrics.at("steps"), 8000);
                     EXPECT_EQ(m[0].Metrics.at("sleep_hours"), 7);
                     EXPECT_EQ(m[0].MetricSource.at("steps"), "apple_health_export");
                     EXPECT_EQ(m[0].MetricSource.at("sleep_hours"), "google_health");
                     EXPECT_EQ(m[0].Sources, (Strings{"apple_health_export", "google_health"}));
                     EXPECT_EQ(m[0].MetricProviders.at("steps"), (Strings{"apple_health_export", "google_health"}));
                     EXPECT_EQ(m[0].MetricProviders.at("sleep_hours"), (Strings{"google_health"}));
                     // Google lost steps but supplied sleep_hours, so its later time counts.
                     EXPECT_EQ(m[0].UpdatedAt, at(5));
                   }});
  cases.push_back(
      {"daily only fills gaps and is listed only when it contributes",
       {day("2024-03-05", "daily", {{"steps", 1}}, at(9)), day("2024-03-05", "google_health", {{"steps", 9000}}, at(1)),
        day("2024-03-06", "daily", {{"water_ml", 500}}, at(2)),
        day("2024-03-06", "google_health", {{"steps", 5}}, at(1))},
       [](const std::vector<Merged>& m) {
         ASSERT_EQ(m.size(), 2u);
         // The daily steps value lost and daily gave nothing else, so it is no source of this
         // date, though it stays among the providers of steps.
         EXPECT_EQ(m[0].Sources, (Strings{"google_health"}));
         EXPECT_EQ(m[0].UpdatedAt, at(1));  // daily's later time is ignored
         EXPECT_EQ(m[0].MetricProviders.at("steps"), (Strings{"google_health", "daily"}));
         EXPECT_EQ(m[1].Sources, (Strings{"google_health", "daily"}));
         EXPECT_EQ(m[1].MetricSource.at("water_ml"), "daily");
         // Here daily supplied water_ml, so its time is taken into account.
         EXPECT_EQ(m[1].UpdatedAt, at(2));
       }});
  cases.push_back({"two days of one source: the later update wins, the other fills",
                   {day("2024-03-05", "google_health", {{"steps", 100}, {"water_ml", 300}}, at(1)),
                    day("2024-03-05", "google_health", {{"steps", 200}}, at(2))},
                   [](const std::vector<Merged>& m) {
                     ASSERT_EQ(m.size(), 1u);
                     // Rank and source are equal, so the update time decides: the day at(2) goes
                     // first and gives 200, and the older day adds only water_ml.
                     EXPECT_EQ(m[0].Metrics.at("steps"), 200);
                     EXPECT_EQ(m[0].Metrics.at("water_ml"), 300);
                     EXPECT_EQ(m[0].Sources, (Strings{"google_health"}));
                     // Two days of one source make a single provider entry.
                     EXPECT_EQ(m[0].MetricProviders.at("steps"), (Strings{"google_health"}));
                   }});
  cases.push_back({"unknown sources after daily, in id order",
                   {day("2024-03-05", "zeta", {{"steps", 3}}), day("2024-03-05", "alpha", {{"steps", 2}}),
                    day("2024-03-05", "daily", {{"steps", 1}})},
                   [](const std::vector<Merged>& m) {
                     // Unlisted sources all get rank 5, the length of the list, which is after
                     // daily at 4. The tie between them is broken by id, so alpha precedes zeta.
                     EXPECT_EQ(m[0].Metrics.at("steps"), 1);
                     EXPECT_EQ(m[0].MetricProviders.at("steps"), (Strings{"daily", "alpha", "zeta"}));
                   }});
  {
    Day top = day("2024-03-05", "apple_health", {{"steps", 1}});
    top.HRVMethod = "rmssd";  // a method without a value
    top.Workouts = workout("Row");
    Day google = day("2024-03-05", "google_health", {{"hrv_ms", 40}});
    google.HRVMethod = "sdnn";
    google.Workouts = workout("Run");
    cases.push_back({"the supplier's HRV method; workouts whole from the top source",
                     {google, top},
                     [](const std::vector<Merged>& m) {
                       // The method follows the value. apple_health ranks first but has no hrv_ms,
                       // so its rmssd is dropped and Google's sdnn is kept.
                       EXPECT_EQ(m[0].HRVMethod, "sdnn");
                       // Workout lists are never joined: one entry remains although both days have
                       // one.
                       ASSERT_EQ(m[0].Workouts.size(), 1u);
                       EXPECT_EQ(m[0].Workouts[0].ActivityType, "Row");
                     }});
    Day onlyWorkouts = day("2024-03-05", "health_connect", {});
    onlyWorkouts.Workouts = workout("Bike");
    cases.push_back({"a source that gives only workouts is listed",
                     {day("2024-03-05", "google_health", {{"steps", 1}}), onlyWorkouts},
                     [](const std::vector<Merged>& m) {
                       // Supplying the workouts is enough to be listed, and health_connect comes
                       // first because it ranks above google_health.
                       EXPECT_EQ(m[0].Sources, (Strings{"health_connect", "google_health"}));
                       // No day has hrv_ms, so no method is taken over.
                       EXPECT_EQ(m[0].HRVMethod, "");
                     }});
  }
  cases.push_back({"a date without metrics or workouts",
                   {day("2024-03-05", "google_health", {}, at(4))},
                   [](const std::vector<Merged>& m) {
                     // The date still gets a record, but its source supplied nothing, so neither
                     // the source nor its time at(4) appears.
                     ASSERT_EQ(m.size(), 1u);
                     EXPECT_TRUE(m[0].Metrics.empty());
                     EXPECT_TRUE(m[0].MetricSource.empty());
                     EXPECT_TRUE(m[0].MetricProviders.empty());
                     EXPECT_TRUE(m[0].Sources.empty());
                     EXPECT_FALSE(m[0].UpdatedAt);
                   }});
  cases.push_back({"unsorted input gives ascending dates",
                   {day("2024-03-07", "x1", {}), day("2023-12-31", "x1", {}), day("2024-03-05", "x1", {})},
                   [](const std::vector<Merged>& m) {
                     ASSERT_EQ(m.size(), 3u);
                     // Dates are compared as text, which for YYYY-MM-DD is also calendar order,
                     // even across a year's end.
                     EXPECT_EQ(m[0].Date, "2023-12-31");
                     EXPECT_EQ(m[1].Date, "2024-03-05");
                     EXPECT_EQ(m[2].Date, "2024-03-07");
                   }});
  cases.push_back({"empty input", {}, [](const std::vector<Merged>& m) { EXPECT_TRUE(m.empty()); }});

  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<Day> before = c.days;
    // A failed ASSERT inside check returns only from that function, so the remaining cases still
    // run.
    c.check(Merge(c.days, SourcePriority));
    ASSERT_EQ(c.days.size(), before.size());
    // Sorting the caller's vector in place would show up here, for instance in the first case,
    // where Google is given before the export that outranks it.
    for (std::size_t i = 0; i < before.size(); ++i) EXPECT_EQ(c.days[i].Source, before[i].Source);
  }
}

}  // namespace
}  // namespace zz::health
