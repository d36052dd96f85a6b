// What the egress guard adds to a GET: 2,000 GETs to a keep-alive TLS
// listener (the sync hub fake) through the guarded public client and
// through a plain libcurl client to the same listener, in the same run,
// with the p50 and p99 of each and the difference of the medians.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/stats.h"
#include "internal/synchub/netguard/guard.h"
#include "tests/fake_synchub/fake_synchub.h"

namespace {

using Clock = std::chrono::steady_clock;

// One client is timed at a time, one GET after another, giving a list of microseconds per call.
// The benchmark runs the plain client first and the guarded one second, both against the same fake
// listener and URL. Both reach it through replaced name resolution and dialling: the guarded
// client takes these hooks when it is built, the plain one takes them on each request through
// prep. A failed GET clears the shared ok flag, and then no counters are reported. The results are
// the counters, not the time of the single iteration.
std::vector<double> timeGets(zz::platform::HttpClient& client, const std::function<void(zz::platform::HttpRequest&)>& prep,
                             const std::string& url, int calls, bool& ok) {
  std::vector<double> us;
  us.reserve(calls);
  auto ctx = zz::Context::Background();
  for (int i = 0; i < calls; ++i) {
    zz::platform::HttpRequest req;
    req.url = url;
    prep(req);
    // The clock starts after prep, so filling in the request is not counted as part of the GET.
    auto t0 = Clock::now();
    auto r = client.Do(ctx, req);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
    // The loop goes on after a failure, so the list still has one entry per call; the caller drops
    // the lists when ok is false.
    if (!r) ok = false;
  }
  return us;
}

void BM_GuardedVersusPlainGet(benchmark::State& state) {
  constexpr int kCalls = 2000;
  for (auto _ : state) {
    zz::fake_synchub::FakeSyncHub fake;
    fake.AddRoute("api.synchub.test", "GET", "/ping", [](zz::fake_synchub::Call& c) { c.Reply(200, {{"ok", true}}); });
    if (!fake.Start()) {
      state.SkipWithError("the fake did not start");
      return;
    }
    const int port = fake.Port();
    const std::string url = "https://api.synchub.test/ping";
    auto guarded = zz::synchub::netguard::NewPublicHTTPSClientForTest(
        [](const zz::Context&, const std::string&) -> zz::Result<std::vector<zz::base::IPAddr>> {
          // The guard is shown a publicly routable address for the test host, while the dial hook
          // below sends the connection to the fake on 127.0.0.1.
          return std::vector<zz::base::IPAddr>{*zz::base::IPAddr::Parse("151.101.1.69")};
        },
        [port](const std::string&, int) -> zz::Result<std::pair<std::string, int>> {
          return std::pair<std::string, int>{"127.0.0.1", port};
        },
        fake.CAFile());
    auto plain = zz::platform::NewHttpClient();
    const std::string ca = fake.CAFile();
    bool ok = true;
    auto plainPrep = [&](zz::platform::HttpRequest& req) {
      // The fake's certificate comes from its own CA, which the system store does not hold, so
      // each plain request has to name the CA file.
      req.caFile = ca;
      req.resolve = [](const zz::Context&, const std::string&, int) -> zz::Result<std::vector<std::string>> {
        return std::vector<std::string>{"127.0.0.1"};
      };
      req.dial = [port](const std::string&, int) -> zz::Result<std::pair<std::string, int>> {
        return std::pair<std::string, int>{"127.0.0.1", port};
      };
    };
    auto plainUs = timeGets(*plain, plainPrep, url, kCalls, ok);
    auto guardedUs = timeGets(*guarded, [](zz::platform::HttpRequest&) {}, url, kCalls, ok);
    if (!ok) {
      state.SkipWithError("a GET failed");
      return;
    }
    const double plain50 = zz::bench::percentile(plainUs, 0.50), guarded50 = zz::bench::percentile(guardedUs, 0.50);
    state.counters["plain_p50_us"] = plain50;
    state.counters["plain_p99_us"] = zz::bench::percentile(plainUs, 0.99);
    state.counters["guarded_p50_us"] = guarded50;
    state.counters["guarded_p99_us"] = zz::bench::percentile(guardedUs, 0.99);
    // Medians are subtracted, so a few slow calls hardly move the result: 130 us guarded against
    // 100 us plain gives 30. Noise can make it negative when the two are close.
    state.counters["added_p50_us"] = guarded50 - plain50;
    // Counts both clients together. With keep-alive working it stays far below the 4000 GETs sent.
    state.counters["connections"] = static_cast<double>(fake.Connections());
  }
}
BENCHMARK(BM_GuardedVersusPlainGet)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
