// SetVaultPath on the 10k-note synthetic vault: the call returns while the
// whole-vault indexing goes on in the background. Each iteration switches
// between two such vaults, so every opening builds and opens a search index.

#include <stdlib.h>

#include <filesystem>
#include <memory>

#include <benchmark/benchmark.h>

#include "bench/gen_vault.h"
#include "internal/app/host/host.h"
#include "internal/app/host/host_control.h"
#include "internal/app/vault/feature.h"
#include "platform/dialogs.h"

namespace {

namespace fs = std::filesystem;

void BM_SetVaultPath10k(benchmark::State& state) {
  char tmpl[] = "/tmp/zz-open-bench-XXXXXX";
  fs::path root = fs::canonical(::mkdtemp(tmpl));
  setenv("HOME", root.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
  fs::path vaults[2] = {root / "zariva-notes", root / "second"};
  for (const auto& v : vaults) zz::bench::writeSyntheticVault(v, {});

  auto dialogs = std::make_shared<zz::platform::ScriptedDialogs>();
  zz::app::Host host({dialogs, nullptr, nullptr}, {});
  auto app = std::make_unique<zz::app::VaultFeature>(host);
  zz::app::HostControl(host).markReady();
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    dialogs->Queue({"Open vault"});
    state.ResumeTiming();
    auto r = app->vault().open(vaults[i++ % 2].string());
    if (!r) state.SkipWithError(r.error().Message().c_str());
  }
  app.reset();
  std::error_code ec;
  fs::remove_all(root, ec);
}
BENCHMARK(BM_SetVaultPath10k)->Unit(benchmark::kMillisecond)->Iterations(6);

}  // namespace

BENCHMARK_MAIN();
