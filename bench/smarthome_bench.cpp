// A restock pass as the bound call runs it, over the four connected
// services of the sync hub fake with 25 devices (or entities) each, every
// one reporting a need of its own: the alerts collected (one list request
// and one request per device for each cloud, one per entity for Home
// Assistant), the ledger read, decided and saved, and both notes written.
// The notes and the ledger are removed before each pass, so every pass
// writes. Reports the median and worst pass in milliseconds.
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "bench/stats.h"
#include "internal/app/synchub/smarthome/smart_home.h"
#include "internal/vault/integrations.h"
#include "platform/secret_store.h"
#include "tests/fake_synchub/fake_synchub.h"

namespace {

namespace fs = std::filesystem;
using zz::Json;
constexpr int kDevices = 25;
constexpr int kPasses = 20;

// Each call makes a new client from the fake's port and CA file, so the three cloud services do
// not share one.
std::shared_ptr<zz::platform::HttpClient> guarded(zz::fake_synchub::FakeSyncHub& fake) {
  return zz::synchub::netguard::NewPublicHTTPSClientForLoopback(fake.Port(), fake.CAFile());
}

// Every device needs something of its own: a water tank, drum care, a
// filter (LG's title names no device, so its 25 make one line) and an item
// per Home Assistant entity.
Json fleet(std::vector<std::string>& entities) {
  // Each cloud gets a device list and a separate map from device id to readings. The ids in both
  // must agree, or a device would be listed without its readings.
  Json hc = Json::array(), hcStatus = Json::object(), st = Json::array(), stStatus = Json::object();
  Json lg = Json::array(), lgStates = Json::object(), haStates = Json::object();
  for (int i = 0; i < kDevices; ++i) {
    const std::string n = std::to_string(i);
    hc.push_back({{"haId", "hc-" + n}, {"name", "Coffee " + n}, {"brand", "Bosch"}, {"type", "CoffeeMaker"}});
    // The explicit array keeps "status" a list that holds one object with a key and a value.
    hcStatus["hc-" + n] = {{"status", Json::array({{{"key", "Coffee.WaterTankEmpty"}, {"value", "empty"}}})}};
    st.push_back({{"deviceId", "st-" + n}, {"label", "Washer " + n}});
    stStatus["st-" + n] = {{"samsungce.drumClean", {{"cyclesSinceClean", {{"value", 40}}}}}};
    lg.push_back({{"deviceId", "lg-" + n}, {"alias", "Fridge " + n}});
    lgStates["lg-" + n] = {{"waterFilterInfo", {{"remainPercent", 5}}}};
    const std::string entity = "sensor.supply_" + n;
    // The ids also leave through the parameter, because the restock request has to name the
    // entities it covers.
    entities.push_back(entity);
    haStates[entity] = {{"entity_id", entity}, {"state", "low"}, {"attributes", {{"consumable_item", "Supply " + n}}}};
  }
  // These tokens must match the ones passed to the connect calls in the benchmark.
  return {{"homeconnect", {{"token", "hc-bench"}, {"appliances", hc}, {"status", hcStatus}}},
          {"smartthings", {{"token", "st-bench"}, {"devices", st}, {"status", stStatus}}},
          {"lgthinq", {{"token", "lg-bench"}, {"devices", lg}, {"states", lgStates}}},
          {"homeassistant", {{"tokens", {"ha-bench"}}, {"states", haStates}}}};
}

void BM_RestockPassFourServices(benchmark::State& state) {
  zz::fake_synchub::FakeSyncHub fake;
  std::vector<std::string> entities;
  // Start comes first and the || stops on failure, so fleet() runs, and fills entities, only once
  // the fake is up.
  if (!fake.Start() || !fake.Seed(fleet(entities))) {
    state.SkipWithError("the fake did not start");
    return;
  }
  char tmpl[] = "/tmp/zz-smarthome-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  // The vault and the config folder lie side by side under root, so the settings stay out of the
  // vault and one removal at the end clears both.
  const fs::path vault = root / "vault";
  fs::create_directories(vault);
  zz::vault::FileService files({nullptr, nullptr, {}});
  files.SetVaultPath(vault);
  zz::vault::IntegrationsService integrations(nullptr, nullptr, root / "config");
  {
    // The lock covers load, change and write as one step. The block releases it before the
    // connector, which uses the same service, is built.
    std::lock_guard lock(integrations.lock());
    auto c = integrations.loadIntegrationsLocked();
    if (!c) return state.SkipWithError(c.error().Message().c_str());
    c->smartHome.enabled = true;
    // The switch has to reach the file: the connector is given the service, not this loaded copy.
    if (!zz::vault::writeIntegrationsFile(*integrations.integrationsPath(), *c)) return state.SkipWithError("switch");
  }

  namespace ha = zz::synchub::connectors::homeassistant;
  // One in-memory store serves all four services, so the bench leaves the user's real keyring
  // alone.
  auto secrets = std::make_shared<zz::platform::MemorySecretStore>();
  zz::app::SmartHomeDeps d;
  d.files = &files;
  d.integrations = &integrations;
  ha::Service::Options o;
  o.store = std::make_shared<ha::KeyringCredentialStore>(secrets);
  // The callback keeps a reference to the fake, which is declared first in this function and so is
  // destroyed after the connector.
  o.clientBuild = [&fake](const std::string& url, bool lan) {
    ha::ClientSeams seams;
    const int port = fake.HTTPPort();
    seams.dial = [port](const std::string&, int) -> zz::Result<std::pair<std::string, int>> {
      return std::pair<std::string, int>{"127.0.0.1", port};
    };
    return ha::buildHTTPClientWithSeams(url, lan, seams);
  };
  d.homeAssistant = std::make_shared<ha::Service>(std::move(o));
  namespace hc = zz::synchub::connectors::homeconnect;
  namespace st = zz::synchub::connectors::smartthings;
  namespace lg = zz::synchub::connectors::lgthinq;
  d.homeConnect = std::make_shared<hc::Service>(std::make_shared<hc::KeyringCredentialStore>(secrets), guarded(fake),
                                                "https://api.home-connect.com");
  d.smartThings = std::make_shared<st::Service>(std::make_shared<st::KeyringCredentialStore>(secrets), guarded(fake),
                                                "https://api.smartthings.com/v1");
  d.lgThinQ = std::make_shared<lg::Service>(std::make_shared<lg::KeyringCredentialStore>(secrets), guarded(fake),
                                            "https://api-aic.lgthinq.com");
  // The connector keeps plain pointers to files and integrations. Both are declared above it and
  // so outlive it.
  zz::app::SmartHomeConnector home(std::move(d));
  const zz::Context ctx = zz::Context::Background();
  // Connecting happens once, ahead of the timed passes. The chain stops at the first service that
  // fails, since a pass over fewer than four would give a misleading figure.
  if (!home.SyncHubHomeConnectConnect(ctx, "hc-bench") || !home.SyncHubSmartThingsConnect(ctx, "st-bench") ||
      !home.SyncHubLGThinQConnect(ctx, {"lg-bench", ""}) ||
      !home.SyncHubHomeAssistantConnect(ctx, {"http://192.168.1.20:8123", "ha-bench", true})) {
    return state.SkipWithError("connect failed");
  }
  zz::app::ApplianceRestockSyncRequest req;
  req.homeAssistantEntityIds = entities;

  std::vector<double> ms;
  int lines = 0;
  // The framework runs this body once and the passes are looped inside it. Its own time thus
  // covers all 20 passes with their file removals; the counters hold the time of a single pass.
  for (auto _ : state) {
    for (int i = 0; i < kPasses; ++i) {
      std::error_code ec;
      // The error code overload is used because the files do not exist before the first pass, and
      // that must not throw.
      fs::remove(vault / "Shopping List.md", ec);
      fs::remove(vault / "Home Maintenance.md", ec);
      fs::remove(vault / ".zedizedu" / "appliance-shopping-dedup.json", ec);
      // The clock starts after the removals, so their cost stays out of the sample.
      auto t0 = std::chrono::steady_clock::now();
      auto r = home.SyncHubPollAppliancesToShopping(ctx, req);
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      if (!r) return state.SkipWithError(r.error().Message().c_str());
      // Overwritten by each pass, so the counter shows the last one.
      lines = r->shoppingAdded + r->maintenanceAdded;
    }
  }
  state.counters["pass_p50_ms"] = zz::bench::percentile(ms, 0.50);
  // For 20 samples, p = 1.0 gives rank 20, which percentile() cuts to 19, the largest. The median
  // takes rank 10.
  state.counters["pass_max_ms"] = zz::bench::percentile(ms, 1.0);
  state.counters["lines"] = lines;
  std::error_code ec;
  fs::remove_all(root, ec);
}
// Wall time is reported, since a pass spends part of its time waiting for the fake's answers and
// not on the CPU.
BENCHMARK(BM_RestockPassFourServices)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
