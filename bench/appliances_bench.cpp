// One consumable poll of 50 devices (the list and 50 state requests, each
// decoded and passed through the egress guard) for each appliance cloud,
// against the sync hub fake's keep-alive TLS listener, with an in-memory
// credential store. Reports the median and worst poll in milliseconds.

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench/stats.h"
#include "internal/synchub/connectors/homeconnect/homeconnect.h"
#include "internal/synchub/connectors/lgthinq/lgthinq.h"
#include "internal/synchub/connectors/smartthings/smartthings.h"
#include "internal/synchub/netguard/guard.h"
#include "tests/fake_synchub/fake_synchub.h"

namespace {

using Clock = std::chrono::steady_clock;
// One poll is one list request plus one state request per device, so 50 makes 51 requests.
constexpr int kDevices = 50;
// Each benchmark iteration takes this many samples, so the median and the worst poll both come
// from one connected service.
constexpr int kPolls = 20;

// Builds the HTTP client the connectors use, with name look-up and dialling both replaced. The
// first callback resolves each host name to one fixed address, and the second turns whatever
// address and port was chosen into the fake's loopback port. The fake's CA file lets its TLS
// certificate verify. The port is copied into the callback, so the callback itself keeps no
// reference to the fake.
std::shared_ptr<zz::platform::HttpClient> guarded(zz::fake_synchub::FakeSyncHub& fake) {
  const int port = fake.Port();
  return zz::synchub::netguard::NewPublicHTTPSClientForTest(
      [](const zz::Context&, const std::string&) -> zz::Result<std::vector<zz::base::IPAddr>> {
        return std::vector<zz::base::IPAddr>{*zz::base::IPAddr::Parse("151.101.1.69")};
      },
      [port](const std::string&, int) -> zz::Result<std::pair<std::string, int>> {
        return std::pair<std::string, int>{"127.0.0.1", port};
      },
      fake.CAFile());
}

// Builds the fake's seed for one service: the token, the device list and the states keyed by the
// same ids as the list. A name other than "homeconnect" or "lgthinq" falls through to the last
// shape, with deviceId and label.
zz::Json fleet(const std::string& service) {
  const bool homeConnect = service == "homeconnect", lg = service == "lgthinq";
  zz::Json devices = zz::Json::array(), states = zz::Json::object();
  for (int i = 0; i < kDevices; ++i) {
    const std::string id = "dev-" + std::to_string(i);
    if (homeConnect) {
      devices.push_back(
          {{"haId", id}, {"name", "Dishwasher " + std::to_string(i)}, {"brand", "Bosch"}, {"type", "Dishwasher"}});
      // The rinse-aid event is present where i % 5 is 0, that is devices 0, 5 up to 45: 10 of the
      // 50. The rest report "Off", so a poll meets both values.
      states[id] = {
          {"status", zz::Json::array({{{"key", "Dishcare.Dishwasher.Status.SaltLevel"}, {"value", "ok"}},
                                      {{"key", "BSH.Common.Status.DoorState"}, {"value", "Closed"}}})},
          {"events", zz::Json::array({{{"key", "Dishcare.Dishwasher.Event.RinseAidNearlyEmpty"},
                                       {"value", i % 5 ? "Off" : "BSH.Common.EnumType.EventPresentState.Present"}}})}};
    } else if (lg) {
      devices.push_back(
          {{"deviceId", id}, {"alias", "Washer " + std::to_string(i)}, {"deviceInfo", {{"modelName", "F4V5"}}}});
      // The filter's remaining share runs from 40 to 89 percent over the 50 devices.
      states[id] = {{"waterFilterInfo", {{"remainPercent", 40 + i}}}, {"cycleCount", i}, {"batteryLevel", 80}};
    } else {
      devices.push_back({{"deviceId", id}, {"label", "Fridge " + std::to_string(i)}, {"name", "Samsung Fridge"}});
      states[id] = {{"custom.waterFilter",
                     {{"waterFilterUsage", {{"value", 50 + i}}}, {"waterFilterStatus", {{"value", "normal"}}}}},
                    {"battery", {{"battery", {{"value", 90}}}}}};
    }
  }
  // The key names differ by service: "appliances" and "status" for homeconnect, "devices" and
  // "states" for lgthinq, "devices" and "status" otherwise.
  return {{service,
           {{"token", "bench-token"},
            {homeConnect ? "appliances" : "devices", devices},
            {lg ? "states" : "status", states}}}};
}

// Runs the polls for one connector. Service must be constructible from a shared Store, the client
// and a base URL. Start-up, seeding and Connect all happen inside the benchmark loop, so the
// library's own time column includes them; the counters hold the cost of the polls alone.
template <class Service, class Store>
void runPolls(benchmark::State& state, const char* service, const char* base) {
  for (auto _ : state) {
    zz::fake_synchub::FakeSyncHub fake;
    if (!fake.Start() || !fake.Seed(fleet(service))) {
      state.SkipWithError("the fake did not start");
      return;
    }
    auto secrets = std::make_shared<zz::platform::MemorySecretStore>();
    Service svc{std::make_shared<Store>(secrets), guarded(fake), base};
    auto ctx = zz::Context::Background();
    // The token must equal the one fleet() seeds.
    if (!svc.Connect(ctx, "bench-token")) {
      state.SkipWithError("connect failed");
      return;
    }
    std::vector<double> ms;
    for (int i = 0; i < kPolls; ++i) {
      auto t0 = Clock::now();
      auto r = svc.PollConsumableAlerts(ctx);
      // The clock is read before the result is checked, so the error branch adds nothing to a
      // sample.
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (!r) {
        state.SkipWithError(r.error().Message().c_str());
        return;
      }
    }
    state.counters["poll_p50_ms"] = zz::bench::percentile(ms, 0.50);
    state.counters["poll_max_ms"] = zz::bench::percentile(ms, 1.0);
    // Read against the request count: 20 polls of 51 requests are 1,020, so a far smaller number
    // means connections were reused.
    state.counters["connections"] = static_cast<double>(fake.Connections());
  }
}

void BM_HomeConnectPoll50(benchmark::State& state) {
  namespace hc = zz::synchub::connectors::homeconnect;
  // The base URL supplies the host name and path only; guarded() sends the connection itself to
  // the fake.
  runPolls<hc::Service, hc::KeyringCredentialStore>(state, "homeconnect", "https://api.home-connect.com");
}
void BM_LGThinQPoll50(benchmark::State& state) {
  namespace lg = zz::synchub::connectors::lgthinq;
  runPolls<lg::Service, lg::KeyringCredentialStore>(state, "lgthinq", "https://api-aic.lgthinq.com");
}
void BM_SmartThingsPoll50(benchmark::State& state) {
  namespace st = zz::synchub::connectors::smartthings;
  runPolls<st::Service, st::KeyringCredentialStore>(state, "smartthings", "https://api.smartthings.com/v1");
}
// One iteration already holds 20 polls, and the counters are overwritten on each iteration, so
// more would report just the last.
BENCHMARK(BM_HomeConnectPoll50)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LGThinQPoll50)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SmartThingsPoll50)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
