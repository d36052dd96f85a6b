// A drive pair's run end to end (SyncHubRunDrivePairSync: the bindings read,
// both folders checked, the vault side through the file service, the pass
// and the last-sync time written) on an unchanged pair of 10,000 notes of
// 4 KiB in 2,000 folders, beside the engine alone on the same two folders
// and unison comparing them.
// Target: the unchanged run <= 400 ms.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "bench/gen_vault.h"
#include "bench/peer.h"
#include "internal/app/folderbridges/folderbridges.h"
#include "internal/app/host/host_control.h"
#include "internal/synchub/twodrive/local_store.h"
#include "platform/dialogs.h"
#include "platform/url_opener.h"

namespace {

namespace fs = std::filesystem;
namespace td = zz::synchub::twodrive;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

struct NoEvents : zz::platform::EventSink {
  void Emit(std::string, zz::Json) override {}
};

// A home folder with its Dropbox folder, and a vault beside it whose
// subfolder Notes is paired with Dropbox/Notes; both hold the same notes.
struct Pair {
  fs::path root = zz::bench::PeerDir("folderbridges");
  fs::path home = root / "home", vault = root / "vault";
  fs::path drive = home / "Dropbox" / "Notes";
  zz::vault::FileService files{{}};
  zz::vault::IntegrationsService integrations;
  std::shared_ptr<zz::platform::ScriptedDialogs> dialogs = std::make_shared<zz::platform::ScriptedDialogs>();
  zz::app::Host host{{dialogs, std::make_shared<zz::platform::RecordingUrlOpener>(), std::make_shared<NoEvents>()},
                     {}};
  std::unique_ptr<zz::app::FolderBridgesConnector> bridges;
  std::string id;
  double runMs = 0;

  static Pair& get() {
    static Pair p;
    return p;
  }
  Pair() : integrations(nullptr, nullptr, (setHome(home), home / ".config" / "zariva-zedizedu")) {
    zz::bench::writeSyntheticVault(vault / "Notes", {});
    zz::bench::writeSyntheticVault(drive, {});
    files.SetVaultPath(vault);
    {
      std::lock_guard lock(integrations.lock());
      auto c = integrations.loadIntegrationsLocked();
      c->twoDriveSync.enabled = true;
      (void)zz::vault::writeIntegrationsFile(*integrations.integrationsPath(), *c);
    }
    zz::app::HostControl(host).markReady();
    zz::app::FolderBridgesDeps d;
    d.host = &host;
    d.files = &files;
    d.integrations = &integrations;
    bridges = std::make_unique<zz::app::FolderBridgesConnector>(d);
    dialogs->Queue({drive.string()});
    auto pair = bridges->SyncHubAddDrivePair({"dropbox", "md", "Notes", "two_way"});
    if (pair) id = pair->id;
  }
  static void setHome(const fs::path& h) {
    fs::create_directories(h);
    ::setenv("HOME", h.c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (h / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (h / ".cache").c_str(), 1);
  }
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

void BM_RunDrivePairUnchanged(benchmark::State& state) {
  auto& p = Pair::get();
  if (p.id.empty()) return state.SkipWithError("the pair could not be added");
  // The first run records the baseline of the identical folders.
  auto first = p.bridges->SyncHubRunDrivePairSync(zz::Context::Background(), p.id);
  if (!first) return state.SkipWithError(first.error().Message().c_str());
  std::vector<double> took;
  int units = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    auto r = p.bridges->SyncHubRunDrivePairSync(zz::Context::Background(), p.id);
    took.push_back(ms(Clock::now() - t0));
    if (!r) return state.SkipWithError(r.error().Message().c_str());
    units = r->Checked;
  }
  p.runMs = median(took);
  state.counters["median_ms"] = p.runMs;
  state.counters["units"] = units;
}
BENCHMARK(BM_RunDrivePairUnchanged)->Unit(benchmark::kMillisecond)->Iterations(10);

// The engine alone over two local folder stores of the same two folders,
// with a snapshot of its own, and unison comparing them.
void BM_EngineAndUnisonOnThePair(benchmark::State& state) {
  auto& p = Pair::get();
  const std::string snap = (p.root / "engine-snap.json").string();
  auto pass = [&]() -> zz::Result<> {
    auto a = TRY(td::NewLocalFolderStore((p.vault / "Notes").string()));
    auto b = TRY(td::NewLocalFolderStore(p.drive.string()));
    td::Config cfg;
    cfg.PairID = "bench";
    cfg.SnapshotPath = snap;
    td::SyncReport rep;
    return td::NewEngine(a, b, cfg).Sync(zz::Context::Background(), rep);
  };
  if (auto r = pass(); !r) return state.SkipWithError(r.error().Message().c_str());
  const fs::path unisonDir = p.root / "unison";
  fs::create_directories(unisonDir);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  env.push_back("UNISON=" + unisonDir.string());
  const std::vector<std::string> args = {(p.vault / "Notes").string(), p.drive.string(), "-batch", "-fastcheck",
                                         "false", "-silent"};
  zz::bench::ProgramMs("unison", args, env);  // its first run builds its archive
  std::vector<double> engine;
  double unison = 0;
  for (auto _ : state) {
    for (int i = 0; i < 5; ++i) {
      const auto t0 = Clock::now();
      if (auto r = pass(); !r) return state.SkipWithError(r.error().Message().c_str());
      engine.push_back(ms(Clock::now() - t0));
    }
    unison = zz::bench::ProgramMs("unison", args, env);
  }
  state.counters["engine_only_ms"] = median(engine);
  state.counters["unison_ms"] = unison;
  if (p.runMs > 0) {
    state.counters["run_ms"] = p.runMs;
    state.counters["unison_over_run"] = unison / p.runMs;
  }
}
BENCHMARK(BM_EngineAndUnisonOnThePair)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
