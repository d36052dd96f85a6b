// Health day notes: rendering and reading back 10,000 days, and merging a
// year of four sources. Targets: Render of 10,000 days <= 60 ms, FromFields
// of their parsed front matter <= 40 ms, Merge of 366 dates x 4 sources
// <= 2 ms.

#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <date/date.h>
#include <fmt/format.h>

#include "internal/health/merge.h"
#include "internal/health/note.h"
#include "internal/vault/frontmatter.h"

namespace {

using zz::health::Day;

// Makes `n` consecutive days from 1999-01-01 with values that depend only on the day number and
// `seed`, so every run measures the same data.
std::vector<Day> makeDays(int n, const char* source, int seed) {
  std::vector<Day> days;
  const auto start = date::sys_days(date::year(1999) / 1 / 1);
  for (int i = 0; i < n; ++i) {
    Day d;
    d.Date = date::format("%F", start + date::days(i));
    d.Source = source;
    // Steps through all the values from 0 to 99 before repeating, as 7 and 100 share no factor.
    // Day 20 with seed 1 gives 141 % 100 = 41, hence 7,977 steps and 6.82 hours of sleep.
    const double k = (i * 7 + seed) % 100;
    d.Metrics = {{"steps", 4000 + k * 97},        {"active_kcal", 300 + k * 1.5}, {"sleep_hours", 6 + k / 50},
                 {"resting_hr_bpm", 55 + k / 10}, {"weight_kg", 70.25 + k / 100}, {"hrv_ms", 35 + k / 4}};
    d.HRVMethod = "sdnn";
    // Every third day has two workouts, so both shapes of note are covered.
    if (i % 3 == 0) d.Workouts = {{"Running", "", 30 + k / 3, 250 + k}, {"Walking", "", 20, 0}};
    d.UpdatedAt = zz::SysTime(std::chrono::seconds(1700000000 + i));
    days.push_back(std::move(d));
  }
  return days;
}

void BM_Render10000Days(benchmark::State& state) {
  const auto days = makeDays(10000, "apple_health_export", 1);
  for (auto _ : state) {
    for (const Day& d : days) {
      auto note = zz::health::Render(d);
      benchmark::DoNotOptimize(note);
    }
  }
}
BENCHMARK(BM_Render10000Days)->Unit(benchmark::kMillisecond);

void BM_FromFields10000Days(benchmark::State& state) {
  std::vector<zz::health::Fields> parsed;
  for (const Day& d : makeDays(10000, "apple_health_export", 1)) {
    // Rendering and parsing happen here, before the loop, so that only FromFields is timed.
    parsed.push_back(zz::vault::ParseFrontMatter(*zz::health::Render(d)).frontMatter);
  }
  for (auto _ : state) {
    for (const auto& f : parsed) {
      auto day = zz::health::FromFields(f);
      benchmark::DoNotOptimize(day);
    }
  }
}
BENCHMARK(BM_FromFields10000Days)->Unit(benchmark::kMillisecond);

void BM_Merge366x4(benchmark::State& state) {
  std::vector<Day> all;
  const char* sources[] = {"google_health", "apple_health_export", "daily", "health_connect"};
  for (int s = 0; s < 4; ++s) {
    // The dates are the same for all four sources but the seed differs, so the merge meets
    // conflicting values: on the first day the steps are 4000, 4097, 4194 and 4291.
    auto days = makeDays(366, sources[s], s);
    all.insert(all.end(), days.begin(), days.end());
  }
  for (auto _ : state) {
    // Merges the same 1,464 days on each pass.
    auto merged = zz::health::Merge(all, zz::health::SourcePriority);
    benchmark::DoNotOptimize(merged);
  }
}
BENCHMARK(BM_Merge366x4)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
