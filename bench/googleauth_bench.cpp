// What the Google sign-in adds to each call: 1,000 authorised requests on 8
// threads with a valid token, each asking the sign-in for its client, against
// the same requests on the bare client (each after a round to warm up). Once over a transport that answers
// at once (the sign-in's own cost, in microseconds per request), once against
// the fake Google server on loopback. Counted: credential-store reads and
// token refreshes (both should stay at most 1 and 0).

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/stats.h"
#include "internal/googleauth/googleauth.h"
#include "tests/fake_google/fake_google.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zz;

constexpr int kThreads = 8;
constexpr int kPerThread = 125;

// Answers 200 at once, counting what it was asked.
struct InstantTransport final : platform::HttpClient {
  std::atomic<int> calls{0};
  Result<platform::HttpResponse> Do(const Context&, const platform::HttpRequest&) override {
    ++calls;
    platform::HttpResponse r;
    r.status = 200;
    r.body = "{}";
    return r;
  }
};

struct CountingStore final : googleauth::TokenStore {
  googleauth::Token token;
  std::atomic<int> loads{0};
  Result<> Save(const googleauth::Token& t) override {
    token = t;
    return {};
  }
  Result<googleauth::Token> Load() override {
    ++loads;
    return token;
  }
  Result<> Delete() override { return {}; }
};

struct NoBrowser final : googleauth::BrowserLauncher {
  void OpenURL(const Context&, const std::string&) override {}
};

// Runs kThreads × kPerThread calls of one; the mean microseconds per call
// (each thread's calls timed one by one), or -1 when a call failed.
template <class Call>
double meanMicros(Call one) {
  std::vector<std::vector<double>> us(kThreads);
  std::atomic<bool> failed{false};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      us[t].reserve(kPerThread);
      for (int i = 0; i < kPerThread; ++i) {
        auto t0 = Clock::now();
        if (!one()) failed = true;
        us[t].push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
      }
    });
  }
  for (auto& th : threads) th.join();
  if (failed) return -1;
  double sum = 0;
  for (const auto& v : us) {
    for (double x : v) sum += x;
  }
  return sum / (kThreads * kPerThread);
}

void run(benchmark::State& state, std::shared_ptr<platform::HttpClient> base, const std::string& url,
         const std::string& accessToken, googleauth::ServiceOptions options, std::function<int()> refreshes) {
  auto store = std::make_shared<CountingStore>();
  store->token = googleauth::Token{
      accessToken, "Bearer", "refresh", std::chrono::system_clock::now() + std::chrono::hours(1), 3600, Json::object()};
  options.http = base;
  googleauth::Service service({"client", "secret"}, googleauth::SignInScopes(), store, std::make_shared<NoBrowser>(),
                              options);
  auto ctx = Context::Background();
  auto request = [&url]() -> Result<platform::HttpRequest> {
    platform::HttpRequest r;
    r.url = url;
    return r;
  };
  auto bareCall = [&] {
    auto r = googlehttp::Do(ctx, *base, [&]() -> Result<platform::HttpRequest> {
      auto req = TRY(request());
      req.headers = {{"Authorization", "Bearer " + accessToken}};
      return req;
    });
    return r && r->status == 200;
  };
  auto authorisedCall = [&] {
    auto client = service.HTTPClient(ctx);
    if (!client) return false;
    auto r = googlehttp::Do(ctx, **client, request);
    return r && r->status == 200;
  };
  for (auto _ : state) {
    // A first round of each warms the connections and the server's threads.
    (void)meanMicros(bareCall);
    (void)meanMicros(authorisedCall);
    double bare = meanMicros(bareCall);
    double authorised = meanMicros(authorisedCall);
    if (bare < 0 || authorised < 0) {
      state.SkipWithError("a call failed");
      return;
    }
    state.counters["bare_us"] = bare;
    state.counters["authorised_us"] = authorised;
    state.counters["added_us"] = authorised - bare;
    state.counters["store_reads"] = store->loads.load();
    state.counters["refreshes"] = refreshes();
  }
}

void BM_AuthorisedRequestsOverAnInstantTransport(benchmark::State& state) {
  auto base = std::make_shared<InstantTransport>();
  run(state, base, "https://tasks.googleapis.com/tasks/v1/users/@me/lists", "valid-token", {}, [] { return 0; });
}
BENCHMARK(BM_AuthorisedRequestsOverAnInstantTransport)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_AuthorisedRequestsToTheFake(benchmark::State& state) {
  fake_google::FakeGoogle fake;
  if (!fake.Start()) {
    state.SkipWithError("the fake did not start");
    return;
  }
  googleauth::ServiceOptions o;
  o.endpoints = *googlehttp::Endpoints::Loopback(fake.BaseURL());
  auto refreshes = [&fake] {
    int n = 0;
    for (const auto& r : fake.Requests()) n += r["path"] == "/token";
    return n;
  };
  run(state, platform::NewHttpClient(), fake.BaseURL() + "/tasks/v1/users/@me/lists", fake.GrantToken(), o, refreshes);
}
BENCHMARK(BM_AuthorisedRequestsToTheFake)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
