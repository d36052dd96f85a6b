// The start cost of one rclone command: the p50 of 100 `listremotes` runs
// of Debian's rclone through the backup service, beside the same command
// started by the shell. That cost is the floor of a backup pass, which runs
// a handful of such commands before its transfer. No target.

#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include <benchmark/benchmark.h>

#include "bench/stats.h"
#include "internal/backup/rclone.h"

namespace {

using Clock = std::chrono::steady_clock;

void BM_ListRemotes(benchmark::State& state) {
  char tmpl[] = "/tmp/zz-backup-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path dir = tmpl;
  struct Remove {
    std::filesystem::path p;
    ~Remove() { std::filesystem::remove_all(p); }
  } cleanup{dir};
  zz::backup::Options o;
  o.configDir = dir / "config";
  zz::backup::SyncService svc(o);
  if (!svc.IsInstalled()) {
    state.SkipWithError("rclone is not installed");
    return;
  }
  std::filesystem::create_directories(o.configDir);
  std::ofstream(svc.ConfigPath()) << "[a]\ntype = local\n\n[b]\ntype = local\n";
  std::vector<double> ms, shell;
  for (auto _ : state) {
    ms.clear();
    shell.clear();
    for (int i = 0; i < 100; ++i) {
      auto t0 = Clock::now();
      auto names = svc.ListRemotes(zz::Context::Background());
      ms.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
      if (!names || names->size() != 2) {
        state.SkipWithError("listremotes failed");
        return;
      }
      const std::string cmd = "rclone --config '" + svc.ConfigPath().string() + "' listremotes >/dev/null";
      t0 = Clock::now();
      if (std::system(cmd.c_str()) != 0) {
        state.SkipWithError("the shell's rclone failed");
        return;
      }
      shell.push_back(std::chrono::duration<double, std::milli>(Clock::now() - t0).count());
    }
  }
  state.counters["p50_ms"] = zz::bench::percentile(ms, 0.5);
  state.counters["shell_p50_ms"] = zz::bench::percentile(shell, 0.5);
}
BENCHMARK(BM_ListRemotes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
