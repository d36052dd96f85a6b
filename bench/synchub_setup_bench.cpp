// The guided setup's discovery as the bound call runs it, on a home folder
// with all five cloud-drive client folders and every connector connected
// (Jira, monday.com, the six work apps, Home Assistant and the three
// appliance clouds, iCloud CalDAV): the drives detected, the connections
// read from the credential store, the default inbox checked and the sets
// already set up computed from the switches, the bindings and the recipes.
// Reports the median and worst call in milliseconds, the credential-store
// reads of one call, and the requests the connectors' fake saw (none may
// be made).
#include <stdlib.h>

#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "bench/stats.h"
#include "internal/app/host/test_support.h"
#include "internal/app/synchub/setup/setup_wiring.h"
#include "internal/icloud/credentials.h"
#include "internal/synchub/netguard/guard.h"
#include "internal/vault/integrations.h"
#include "platform/dialogs.h"
#include "platform/secret_store.h"
#include "platform/url_opener.h"
#include "tests/fake_synchub/fake_synchub.h"

namespace {

namespace fs = std::filesystem;
using zz::Json;
namespace app = zz::app;
constexpr int kCalls = 50;

// Counts every read of the store.
class CountingSecrets final : public zz::platform::MemorySecretStore {
 public:
  // The count goes up before the lookup, so a read that finds nothing is counted too. Writes and
  // deletes go straight to the base class and are not counted.
  zz::Result<std::string> Read(const std::string& service, const std::string& account) override {
    ++reads;
    return MemorySecretStore::Read(service, account);
  }
  // Atomic, so the count stays exact even if reads come from several threads.
  std::atomic<int> reads{0};
};

void BM_DiscoverSetupEverythingConnected(benchmark::State& state) {
  zz::fake_synchub::FakeSyncHub fake;
  if (!fake.Start()) return state.SkipWithError("the fake did not start");
  char tmpl[] = "/tmp/zz-setup-bench-XXXXXX";
  const fs::path root = ::mkdtemp(tmpl);
  const fs::path home = root / "home";
  const fs::path vault = root / "vault";
  // The first five are the drive client folders. "Documents" is the target of XDG_DOCUMENTS_DIR
  // below, and "Shared Docs" in the vault is the local side of the drive pair made later.
  for (const fs::path& d : {home / "Library" / "Mobile Documents" / "com~apple~CloudDocs", home / "OneDrive",
                            home / "Dropbox", home / "Proton Drive", home / "Google Drive", home / "Documents",
                            vault / "Shared Docs"}) {
    // Parent folders are created as well, so home and vault themselves need no step of their own.
    fs::create_directories(d);
  }
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
  ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
  ::setenv("XDG_DOCUMENTS_DIR", (home / "Documents").c_str(), 1);

  // The variables above are set before the first service is built, so lookups through HOME or the
  // XDG folders land in the temporary home and not in the user's own.
  zz::vault::FileService files({nullptr, nullptr, {}});
  files.SetVaultPath(vault);
  // The same folder that XDG_CONFIG_HOME leads to, so code that gets the path from the service and
  // code that works it out from the environment can meet in one place.
  zz::vault::IntegrationsService integrations(nullptr, nullptr, home / ".config" / "zariva-zedizedu");
  {
    fs::create_directories(home / ".config" / "zariva-zedizedu");
    // A default config is enough as a start: the home folder is new and holds no settings to keep.
    zz::vault::IntegrationsConfig c;
    // The five switches share a type, so pointers to them can be walked in one loop.
    for (auto* s : {&c.workConnectors, &c.twoDriveSync, &c.filesAutomation, &c.notesBridges, &c.smartHome}) {
      s->enabled = true;
    }
    if (!zz::vault::writeIntegrationsFile(*integrations.integrationsPath(), c)) return state.SkipWithError("switches");
  }

  // All eight credential stores below write to and read from this one object, so its counter sees
  // the reads of every connector.
  auto secrets = std::make_shared<CountingSecrets>();
  auto client = zz::synchub::netguard::NewPublicHTTPSClientForLoopback(fake.Port(), fake.CAFile());
  namespace conn = zz::synchub::connectors;
  auto jiraStore = std::make_shared<conn::jira::KeyringCredentialStore>(secrets);
  auto mondayStore = std::make_shared<conn::monday::KeyringCredentialStore>(secrets);
  auto saasStore = std::make_shared<conn::saas::KeyringCredentialStore>(secrets);
  auto haStore = std::make_shared<conn::homeassistant::KeyringCredentialStore>(secrets);
  auto hcStore = std::make_shared<conn::homeconnect::KeyringCredentialStore>(secrets);
  auto stStore = std::make_shared<conn::smartthings::KeyringCredentialStore>(secrets);
  auto lgStore = std::make_shared<conn::lgthinq::KeyringCredentialStore>(secrets);
  // A plain local, unlike the shared stores above. The setup's iCloud callback refers to it, so it
  // has to be declared before the setup connector and outlive it.
  zz::icloud::KeyringCredentialStore icloudStore(secrets);
  // The credentials are saved straight into the stores instead of through connect calls, so no
  // service has to be asked to accept them. The chain stops at the first save that fails.
  bool saved = jiraStore->Save({"myteam.atlassian.net", "ann@example.com", "jira-bench", "Ann"}) &&
               mondayStore->Save({"monday-bench", "Mo", "mo@example.com"}) &&
               haStore->Save({"https://ha.example.com", "ha-bench", false, "Home", "2026.1", "", "", 0}) &&
               hcStore->Save({"hc-bench", "", 1}) && stStore->Save({"st-bench", 1}) &&
               lgStore->Save({"lg-bench", "US", 1}) && icloudStore.Save({"ann@icloud.com", "abcd-efgh-ijkl-mnop"});
  // Testing saved first keeps an earlier failure and skips the remaining saves. A provider called
  // "x" gets the token "x-bench".
  for (const auto& p : conn::saas::AllProviders()) saved = saved && saasStore->Save(p, {p, p + "-bench", p, p, false});
  if (!saved) return state.SkipWithError("credentials");

  // One mutex for the work items, the folder bridges, the guided setup and the pairing call below.
  // Giving one of them a mutex of its own would end the mutual exclusion between them.
  auto hubLock = std::make_shared<std::mutex>();
  app::WorkItemsDeps wi;
  wi.files = &files;
  wi.integrations = &integrations;
  wi.hubLock = hubLock;
  wi.jira = std::make_shared<conn::jira::Service>(jiraStore, client);
  wi.monday = std::make_shared<conn::monday::Service>(mondayStore, client, "https://api.monday.com/v2");
  app::WorkItemsConnector workItems(std::move(wi));
  app::WorkAppsDeps wa;
  wa.files = &files;
  wa.integrations = &integrations;
  wa.saas = std::make_shared<conn::saas::Service>(saasStore, client, conn::saas::DefaultEndpoints());
  // Like the other connectors here, it holds plain pointers to files and integrations, which must
  // stay alive as long as it does.
  app::WorkAppsConnector workApps(std::move(wa));
  app::SmartHomeDeps sh;
  sh.files = &files;
  sh.integrations = &integrations;
  conn::homeassistant::Service::Options ha;
  ha.store = haStore;
  sh.homeAssistant = std::make_shared<conn::homeassistant::Service>(std::move(ha));
  sh.homeConnect = std::make_shared<conn::homeconnect::Service>(hcStore, client, "https://api.home-connect.com");
  sh.smartThings = std::make_shared<conn::smartthings::Service>(stStore, client, "https://api.smartthings.com/v1");
  sh.lgThinQ = std::make_shared<conn::lgthinq::Service>(lgStore, client, "https://api-aic.lgthinq.com");
  app::SmartHomeConnector smartHome(std::move(sh));
  app::RecipesConnector recipes(&files);
  // Scripted dialogs and recorders take the place of the platform, so the bench opens no window or
  // browser. The folder bridges keep a pointer to this host, so it is declared before them.
  zz::app::Host host{{std::make_shared<zz::platform::ScriptedDialogs>(), std::make_shared<zz::platform::RecordingUrlOpener>(),
                      std::make_shared<zz::app::testing::RecordingEvents>()},
                     {}};
  app::FolderBridgesDeps fb;
  fb.host = &host;
  fb.files = &files;
  fb.integrations = &integrations;
  fb.hubLock = hubLock;
  app::FolderBridgesConnector bridges(std::move(fb));
  // The setup connector works on the objects built above through pointers and references, so it
  // comes last and is destroyed first. The iCloud callback loads the credentials each time it is
  // asked, and those reads are part of the count.
  app::GuidedSetupConnector setup(app::guidedSetupPorts(
      {&files, &integrations, hubLock, &workItems, &workApps, &smartHome, &recipes, &bridges, [] { return true; },
       [&icloudStore] { return bool(icloudStore.Load()); }, [] { return true; },
       [] { return zz::Result<std::vector<zz::macreminders::ListMapping>>(zz::macreminders::DefaultListMappings()); }}));

  // A drive pair and the shopping set's note and recipe, so that the
  // bindings and the recipes are read too.
  if (!app::pairDetectedCloudFolder(vault, *hubLock, "dropbox", "Shared Docs", "md", "Zarovarazuvu", "two_way")) {
    return state.SkipWithError("pair");
  }
  // The request is built from JSON with the set id alone; the other fields are left to the type's
  // conversion.
  if (!setup.SyncHubProvisionSet(zz::Context::Background(), Json{{"setId", "shopping_reminders"}}.get<app::SyncHubProvisionSetRequest>())) {
    return state.SkipWithError("shopping set");
  }
  // Taken after the pairing and the provisioning, so requests they may cause are not charged to
  // the discovery.
  const auto requestsBefore = fake.Requests().size();

  std::vector<double> ms;
  int reads = 0;
  std::size_t sets = 0, providers = 0;
  for (auto _ : state) {
    for (int i = 0; i < kCalls; ++i) {
      // The counter keeps growing from the setup on, so one call's reads are the difference around
      // it: 40 before and 52 after would give 12.
      const int before = secrets->reads;
      auto t0 = std::chrono::steady_clock::now();
      app::SyncHubDiscovery d = setup.SyncHubDiscoverSetup();
      // The sample ends before the result is looked at or destroyed.
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      reads = secrets->reads - before;
      sets = d.provisionedSetIds.size();
      // Adds the work providers in the list to the count of smart-home services. iCloud is in
      // neither term.
      providers = d.connectedWorkProviders.size() + std::size_t(d.connectedSmartHomeCount);
    }
  }
  state.counters["call_p50_ms"] = zz::bench::percentile(ms, 0.50);
  // For 50 samples, p = 1.0 gives rank 50, cut to 49, the slowest call. The median takes rank 25.
  state.counters["call_max_ms"] = zz::bench::percentile(ms, 1.0);
  // The reads of the last call, not a sum over all 50.
  state.counters["store_reads"] = reads;
  // The change since the baseline over all 50 calls together, so a single stray request would
  // show.
  state.counters["requests"] = double(fake.Requests().size() - requestsBefore);
  state.counters["connected"] = double(providers);
  state.counters["sets"] = double(sets);
  std::error_code ec;
  fs::remove_all(root, ec);
}
// One framework iteration holds all 50 calls, so the framework's own time is their total.
BENCHMARK(BM_DiscoverSetupEverythingConnected)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
