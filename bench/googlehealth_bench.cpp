// A 30-day Google Health sync against the fake Google server with 50 ms
// added to every reply: the seven roll-up series in three windows each and
// the sleep list, sent one after the other, then the day notes written into
// a fresh vault. Target: at most 1.4 s for the 22 requests (21 roll-up
// pages and one sleep page).

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>
#include <date/date.h>

#include "internal/app/synchub/googlehealth/google_health_api.h"
#include "internal/googlehealth/googlehealth.h"
#include "internal/googlehttp/test_support.h"
#include "tests/fake_google/fake_google.h"

namespace {

using namespace std::chrono_literals;

// Splits a day into the year, month and day numbers of a civil date. The casts are needed because
// the date library's field types convert to plain numbers only explicitly.
zz::Json civil(date::sys_days d) {
  date::year_month_day ymd{d};
  return {{"date",
           {{"year", static_cast<int>(ymd.year())},
            {"month", static_cast<unsigned>(ymd.month())},
            {"day", static_cast<unsigned>(ymd.day())}}}};
}

// A month of every metric, and the last 25 nights' sleep.
zz::Json month(date::sys_days first) {
  zz::Json rollups = zz::Json::object();
  zz::Json sleep = zz::Json::array();
  // Runs from the oldest day to the newest: with `first` 29 days before today, i = 29 is today.
  for (int i = 0; i < 30; ++i) {
    const auto d = first + date::days{i};
    const auto c = civil(d);
    auto add = [&](const char* type, const char* key, zz::Json v) {
      // The entry for a type is made on its first use and then grows by one point a day, to 30
      // points for each type.
      rollups[type].push_back({{"civilStartTime", c}, {key, std::move(v)}});
    };
    // The sum is sent as a string, unlike the numbers of most other metrics here; it runs from
    // 6000 to 7073 steps, so the days differ.
    add("steps", "steps", {{"countSum", std::to_string(6000 + 37 * i)}});
    add("active-energy-burned", "activeEnergyBurned", {{"kcalSum", 400.5 + i}});
    add("active-minutes", "activeMinutes",
        {{"activeMinutesRollupByActivityLevel", {{{"activityLevel", "VERY_ACTIVE"}, {"activeMinutesSum", "25"}}}}});
    add("daily-resting-heart-rate", "restingHeartRatePersonalRange",
        {{"beatsPerMinuteMin", 52}, {"beatsPerMinuteMax", 60}});
    add("daily-heart-rate-variability", "heartRateVariabilityPersonalRange",
        {{"averageHeartRateVariabilityMillisecondsMin", 30}, {"averageHeartRateVariabilityMillisecondsMax", 48}});
    add("weight", "weight", {{"weightGramsAvg", 72345 + 10 * i}});
    add("hydration-log", "hydrationLog", {{"amountConsumed", {{"millilitersSum", 1800}}}});
    if (i < 5) continue;  // 25 nights: the sleep list fits one page
    // The night ends on day `d` and starts the evening before, 7.5 hours earlier; `civilEndTime`
    // therefore names the day of waking.
    const std::string end = date::format("%FT06:30:00Z", d);
    const std::string start = date::format("%FT23:00:00Z", d - date::days{1});
    sleep.push_back({{"sleep", {{"interval", {{"startTime", start}, {"endTime", end}, {"civilEndTime", c}}}}}});
  }
  return {{"healthRollups", rollups}, {"healthSleep", sleep}};
}

void BM_ThirtyDaySyncWith50msReplies(benchmark::State& state) {
  // Set before any date is worked out, so that local days fall on the same boundaries as the UTC
  // days used for the seed; tzset makes the C library read the new value.
  setenv("TZ", "UTC", 1);
  tzset();
  // Taken once, so that all iterations ask for the same range of days.
  const auto now = std::chrono::system_clock::now();
  const auto today = date::floor<date::days>(now);
  for (auto _ : state) {
    state.PauseTiming();
    zz::fake_google::FakeGoogle fake;
    // The seed begins 29 days back, which with today makes the 30 days that FetchDays is asked for
    // below.
    if (!fake.Start() || !fake.Seed(month(today - date::days{29}))) {
      state.SkipWithError("the fake did not start");
      return;
    }
    zz::fake_google::Rule slow;
    slow.path = "/v4/*";
    // Setting ZZ_NODELAY to any value, even an empty one, drops the delay and leaves the cost of
    // the work itself.
    slow.delayMs = std::getenv("ZZ_NODELAY") ? 0 : 50;
    // Far more than the 22 requests of one sync, so the delay lasts to the end.
    slow.times = 1000;
    fake.Script(slow);
    std::string dir = (std::filesystem::temp_directory_path() / "zz-ghealth-bench-XXXXXX").string();
    // mkdtemp writes the final name over the X's in place, so `dir` must be a writable string and
    // holds the real path only after this call.
    if (!mkdtemp(dir.data())) {
      state.SkipWithError("no temporary folder");
      return;
    }
    // Removes the vault when the iteration ends.
    std::unique_ptr<std::string, void (*)(std::string*)> cleanup(&dir, [](std::string* d) {
      // The error_code overload reports a failed removal without throwing, which matters in a
      // deleter run by a destructor. The string itself is not deleted: it is a local, and
      // `cleanup` only borrows it.
      std::error_code ec;
      std::filesystem::remove_all(*d, ec);
    });
    zz::vault::FileService files({});
    files.SetVaultPath(dir);
    zz::googlehealth::ClientOptions o;
    o.baseURL = fake.BaseURL() + "/v4";
    zz::googlehttp::testing::BearerProvider bearer(fake.GrantToken());
    auto http = bearer.HTTPClient(zz::Context::Background());
    zz::googlehealth::Client client(*http, o);
    state.ResumeTiming();

    // Measured apart from the library's own timer, which also runs while the objects of the
    // iteration are torn down; this span holds only the fetch and the writing of the notes.
    auto t0 = std::chrono::steady_clock::now();
    auto days = client.FetchDays(zz::Context::Background(), now - 29 * 24h, now, now);
    if (!days) {
      state.SkipWithError(days.error().Message().c_str());
      return;
    }
    auto fetched = std::chrono::steady_clock::now();
    auto written = zz::app::writeHealthDays(files, files.VaultPath(), *days);
    auto took = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    // The vault is new and the seed covers 30 days, so any other count means that days were lost
    // and the time says nothing.
    if (!written || *written != 30) {
      state.SkipWithError("the notes were not written");
      return;
    }
    state.PauseTiming();
    // The fake is new in each iteration, so this counts one sync and not the sum of them. The
    // counters are assigned, not added up, and show the last iteration.
    state.counters["requests"] = static_cast<double>(fake.Requests().size());
    state.counters["notes"] = *written;
    state.counters["seconds"] = took;
    state.counters["fetch_s"] = std::chrono::duration<double>(fetched - t0).count();
    state.counters["within_1.4s"] = took <= 1.4 ? 1 : 0;
    state.ResumeTiming();
  }
}
// Real time, because the waits for the delayed replies use almost no CPU time.
BENCHMARK(BM_ThirtyDaySyncWith50msReplies)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
