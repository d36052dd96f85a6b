// Latency of Google calls through the request layer on one client: 10,000
// GETs to the fake Google server on loopback, with the connection the
// client keeps.

#include <chrono>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/stats.h"
#include "internal/googlehttp/googlehttp.h"
#include "tests/fake_google/fake_google.h"

namespace {

using Clock = std::chrono::steady_clock;

// Makes its own loop of calls inside one iteration, since percentiles need the time of each call
// and the library reports only averages over iterations.
void BM_DoGetsOnOneClient(benchmark::State& state) {
  constexpr int kCalls = 10000;
  for (auto _ : state) {
    zz::fake_google::FakeGoogle fake;
    if (!fake.Start()) {
      state.SkipWithError("the fake did not start");
      return;
    }
    (void)fake.Seed({{"taskLists", zz::Json::array({{{"id", "l1"}, {"title", "Inbox"}}})}});
    std::string auth = "Bearer " + fake.GrantToken();
    std::string url = fake.BaseURL() + "/tasks/v1/users/@me/lists/l1";
    auto client = zz::platform::NewHttpClient();
    auto ctx = zz::Context::Background();
    std::vector<double> us;
    // Reserved up front so that the vector does not reallocate between calls.
    us.reserve(kCalls);
    for (int i = 0; i < kCalls; ++i) {
      auto t0 = Clock::now();
      // The request is built inside the callable, so its cost is part of the measured latency.
      auto r = zz::googlehttp::Do(ctx, *client, [&]() -> zz::Result<zz::platform::HttpRequest> {
        zz::platform::HttpRequest req;
        req.url = url;
        req.headers = {{"Authorization", auth}};
        return req;
      });
      // Taken before the status is checked, which keeps the check out of the sample.
      us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      if (!r || r->status != 200) {
        state.SkipWithError("a call failed");
        return;
      }
    }
    state.counters["p50_us"] = zz::bench::percentile(us, 0.50);
    state.counters["p99_us"] = zz::bench::percentile(us, 0.99);
    // Shows whether the connection was kept: 1 means that all the calls shared it.
    state.counters["connections"] = static_cast<double>(fake.Connections());
  }
}
// One iteration already gives 10,000 samples.
BENCHMARK(BM_DoGetsOnOneClient)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
