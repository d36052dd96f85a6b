// What the CloudKit sign-in adds to each request: 1,000 Do calls on 8
// threads against the same requests on the bare client, over a transport
// that answers at once, so the figure is the sign-in's own cost (the token
// read, the URL with both tokens, the answer read for an error or a new
// token). Once with the token in memory (after a rotation brought it there),
// once with the token read from the credential store on every call, as it
// is until the first rotation after a start. The second needs a Secret
// Service: scripts/run-bench runs this under tests/support/with-keyring.

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "internal/icloudauth/service.h"
#include "platform/secret_store.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace zz;

constexpr int kThreads = 8;
constexpr int kPerThread = 125;
constexpr const char* kFirstToken = "bench-web-auth-token-0123456789";

// Answers 200 at once; the first answer it gives with rotate set carries a
// new token.
struct InstantTransport final : platform::HttpClient {
  std::atomic<bool> rotate{false};
  Result<platform::HttpResponse> Do(const Context&, const platform::HttpRequest&) override {
    platform::HttpResponse r;
    r.status = 200;
    r.body = rotate.exchange(false) ? R"({"ckWebAuthToken":"bench-rotated-token-0123456789"})"
                                    : R"({"records":[]})";
    return r;
  }
};

struct NoBrowser final : icloudauth::BrowserLauncher {
  void OpenURL(const Context&, const std::string&) override {}
};

// Runs kThreads × kPerThread calls of one; the mean microseconds per call,
// or -1 when a call failed.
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

void run(benchmark::State& state, std::shared_ptr<platform::SecretStore> secrets, bool inMemory) {
  auto base = std::make_shared<InstantTransport>();
  auto store = std::make_shared<icloudauth::KeyringTokenStore>(secrets);
  if (auto saved = store->Save({kFirstToken, 0, 0}); !saved) {
    state.SkipWithError(("the token could not be stored: " + saved.error().Message()).c_str());
    return;
  }
  icloudauth::ServiceOptions o;
  o.http = base;
  o.env = [](const char* name) -> std::string {
    if (std::string_view(name) == "ICLOUD_CLOUDKIT_CONTAINER") return "iCloud.com.example.bench";
    if (std::string_view(name) == "ICLOUD_CLOUDKIT_API_TOKEN") return "bench-api-token";
    return "";
  };
  auto service = icloudauth::Service::NewServiceFromEnv(store, std::make_shared<NoBrowser>(), o);
  auto ctx = Context::Background();
  const std::string body = R"({"query":{"recordType":"CD_Document"}})";
  if (inMemory) {
    base->rotate = true;
    if (!service->Do(ctx, "POST", "/records/query", body)) {
      state.SkipWithError("the rotating request failed");
      return;
    }
  }
  const std::string url = *service->recordURL("/records/query") +
                          "?ckAPIToken=bench-api-token&ckWebAuthToken=bench-web-auth-token-0123456789";
  auto bareCall = [&] {
    platform::HttpRequest r;
    r.method = "POST";
    r.url = url;
    r.body = body;
    r.headers = {{"Content-Type", "application/json"}};
    auto resp = base->Do(ctx, r);
    return resp && resp->status == 200;
  };
  auto signedInCall = [&] {
    auto resp = service->Do(ctx, "POST", "/records/query", body);
    return resp && resp->status == 200;
  };
  for (auto _ : state) {
    (void)meanMicros(bareCall);
    (void)meanMicros(signedInCall);
    double bare = meanMicros(bareCall);
    double signedIn = meanMicros(signedInCall);
    if (bare < 0 || signedIn < 0) {
      state.SkipWithError("a call failed");
      return;
    }
    state.counters["bare_us"] = bare;
    state.counters["do_us"] = signedIn;
    state.counters["added_us"] = signedIn - bare;
  }
  (void)store->Delete();
}

void BM_DoWithTheTokenInMemory(benchmark::State& state) {
  run(state, std::make_shared<platform::MemorySecretStore>(), true);
}
BENCHMARK(BM_DoWithTheTokenInMemory)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_DoReadingTheTokenFromTheCredentialStore(benchmark::State& state) {
  run(state, platform::NewSecretServiceStore(), false);
}
BENCHMARK(BM_DoReadingTheTokenFromTheCredentialStore)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
