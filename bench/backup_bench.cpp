// The backup service with Debian's rclone.
// BM_ListRemotes: the start cost of one rclone command, the p50 of 100
// `listremotes` runs through the service, beside the same command started
// by the shell. That cost is the floor of a backup pass, which runs a
// handful of such commands around its transfer. No target.
// BM_Pass: backup passes of the 10,000-note synthetic vault to an alias
// remote, each beside a bare `rclone sync` of the same vault with the same
// filters, to a second alias remote, in the same run, alternating. Targets:
// a first pass within 1.5 x the bare first sync, an unchanged pass within
// the bare unchanged sync + 0.8 s. The guards (the identity look-up, the two
// listings of the mass-deletion check, the claim, the search for
// configuration copies, the removal of set-aside copies: all of a pass but
// its transfer, timed from when each command starts) and their share of
// each pass are printed.

#include <stdlib.h>

#include <cstdio>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <mutex>

#include <benchmark/benchmark.h>

#include "bench/gen_vault.h"
#include "bench/stats.h"
#include "internal/backup/folders.h"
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

double msSince(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

void BM_Pass(benchmark::State& state) {
  char tmpl[] = "/tmp/zz-backup-pass-bench-XXXXXX";
  if (!::mkdtemp(tmpl)) {
    state.SkipWithError("no temporary folder");
    return;
  }
  const std::filesystem::path dir = tmpl;
  struct Remove {
    std::filesystem::path p;
    ~Remove() { std::filesystem::remove_all(p); }
  } cleanup{dir};
  const auto vault = dir / "Notes";
  zz::bench::writeSyntheticVault(vault, zz::bench::VaultSpec{});
  // When each command of a pass starts: the transfer lasts from its own
  // start to the next command's, and the rest of the pass is the guards'.
  std::vector<std::pair<std::string, Clock::time_point>> started;
  std::mutex startedMu;
  zz::backup::Options o;
  o.configDir = dir / "config";
  o.command = [&](const std::string& program, std::vector<std::string> args) {
    std::lock_guard lock(startedMu);
    started.emplace_back(args.size() > 2 ? args[2] : "", Clock::now());
    return zz::backup::Command{program, std::move(args)};
  };
  zz::backup::SyncService svc(o);
  if (!svc.IsInstalled()) {
    state.SkipWithError("rclone is not installed");
    return;
  }
  std::filesystem::create_directories(o.configDir);
  std::filesystem::create_directories(dir / "ours");
  std::filesystem::create_directories(dir / "bare");
  std::ofstream(svc.ConfigPath()) << "[bk]\ntype = alias\nremote = " << (dir / "ours").string()
                                  << "\n\n[bare]\ntype = alias\nremote = " << (dir / "bare").string() << "\n";
  svc.SetVaultPath(vault);
  const auto ctx = zz::Context::Background();
  std::vector<std::string> bareArgs{"sync", vault.string(), "bare:Notes"};
  for (auto& f : zz::backup::filterArgs({})) bareArgs.push_back(std::move(f));

  std::vector<double> firstGuards, unchangedGuards;
  std::vector<double>* guards = &firstGuards;
  auto timedPass = [&]() -> double {
    started.clear();
    auto t0 = Clock::now();
    auto done = svc.SyncToCloudForVaultFolders(ctx, vault, "bk", {});
    const auto end = Clock::now();
    if (!done) state.SkipWithError(done.error().Message().c_str());
    std::lock_guard lock(startedMu);
    std::sort(started.begin(), started.end(), [](auto& a, auto& b) { return a.second < b.second; });
    auto sync = std::find_if(started.begin(), started.end(), [](auto& c) { return c.first == "sync"; });
    if (sync != started.end()) {
      const auto syncEnd = std::next(sync) == started.end() ? end : std::next(sync)->second;
      guards->push_back(std::chrono::duration<double, std::milli>((end - t0) - (syncEnd - sync->second)).count());
    }
    return std::chrono::duration<double, std::milli>(end - t0).count();
  };
  auto timedBare = [&]() -> double {
    auto t0 = Clock::now();
    auto done = svc.Run(ctx, std::chrono::minutes(30), bareArgs, true);
    if (!done) state.SkipWithError(done.error().Message().c_str());
    return msSince(t0);
  };
  auto emptyRemotes = [&] {
    std::filesystem::remove_all(dir / "ours" / "Notes");
    std::filesystem::remove_all(dir / "bare" / "Notes");
  };

  std::vector<double> first, bareFirst, unchanged, bareUnchanged;
  for (auto _ : state) {
    // A listing first, so that neither side meets a cold vault.
    (void)svc.listUserFilesFolders(ctx, vault.string(), {});
    for (int i = 0; i < 3; ++i) {
      emptyRemotes();
      if (i % 2 == 0) {
        bareFirst.push_back(timedBare());
        first.push_back(timedPass());
      } else {
        first.push_back(timedPass());
        bareFirst.push_back(timedBare());
      }
    }
    guards = &unchangedGuards;
    for (int i = 0; i < 5; ++i) {
      if (i % 2 == 0) {
        bareUnchanged.push_back(timedBare());
        unchanged.push_back(timedPass());
      } else {
        unchanged.push_back(timedPass());
        bareUnchanged.push_back(timedBare());
      }
    }
  }
  const double p = zz::bench::percentile(first, 0.5), b = zz::bench::percentile(bareFirst, 0.5);
  const double u = zz::bench::percentile(unchanged, 0.5), bu = zz::bench::percentile(bareUnchanged, 0.5);
  const double gf = zz::bench::percentile(firstGuards, 0.5), g = zz::bench::percentile(unchangedGuards, 0.5);
  state.counters["first_ms"] = p;
  state.counters["bare_first_ms"] = b;
  state.counters["first_ratio"] = p / b;
  state.counters["unchanged_ms"] = u;
  state.counters["bare_unchanged_ms"] = bu;
  state.counters["unchanged_over_ms"] = u - bu;
  state.counters["first_guards_share"] = gf / p;
  state.counters["guards_ms"] = g;
  state.counters["guards_share"] = g / u;
  std::printf("backup pass, 10,000 notes to an alias remote (p50): first %.0f ms vs bare %.0f ms (%.2fx, target <= 1.5x); "
              "guards %.0f%% of it; unchanged %.0f ms vs bare %.0f ms (+%.0f ms, target <= +800 ms), guards %.0f ms, %.0f%% of it\n",
              p, b, p / b, 100 * gf / p, u, bu, u - bu, g, 100 * g / u);
}
BENCHMARK(BM_Pass)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
