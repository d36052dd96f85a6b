// Dashboards in the application over a real 10,000-note synthetic vault
// (checklists with due markers, tags, dates, Daily and health day notes, 50
// encrypted notes; the walk stops at 5,000), warm page cache:
//   DashboardResolve of a 40-widget dashboard: p50 <= 150 ms, p99 <= 300 ms,
//   printed beside `grep -rc -- '- \[ \]'` over the same folder; a second
//   resolve of the unchanged vault over the parsed-note cache <= 20 ms;
//   DashboardsList and DashboardEnsureDailyDigest <= 150 ms each;
//   DashboardSuggestions <= 150 ms;
// each with the argument 0 read cold (the note cache emptied before every
// iteration) and 1 over the cache; cpu_ms is the process's CPU time per
// iteration, all threads.
//   the search for legacy health-log notes (none there) <= 150 ms, beside
//   `find -iname '*-health.md'`;
//   a 5 MiB PNG sniffed, hashed and encoded <= 15 ms, a cache hit <= 0.1 ms,
//   beside sha256sum and base64.

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <random>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/dashboard_fixtures.h"
#include "bench/gen_vault.h"
#include "bench/stats.h"
#include "internal/app/dashboard/dashboards_api.h"
#include "internal/dashboard/image.h"
#include "internal/vault/test_support.h"
#include "internal/vault/watcher.h"
#include "platform/dialogs.h"
#include "platform/url_opener.h"

namespace {

namespace fs = std::filesystem;
using zz::vault::vaulttest::FakeCrypto;

double millisOf(const std::string& command) {
  const auto t0 = std::chrono::steady_clock::now();
  if (std::system(command.c_str()) != 0) return -1;
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
}

std::string sealText(const std::string& plain) { return FakeCrypto::seal(plain); }

double cpuMillis() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

struct AppVault {
  fs::path dir = fs::temp_directory_path() / ("zz-dash-app-bench-" + std::to_string(getpid()));
  FakeCrypto crypto;
  // Watched as the application's vault is, so an unchanged vault's notes
  // are handed out again without a walk.
  zz::vault::FileService files{{&crypto, nullptr, zz::vault::inotifyWatchStarter()}};
  zz::app::Host host{{std::make_shared<zz::platform::ScriptedDialogs>(),
                      std::make_shared<zz::platform::RecordingUrlOpener>(), nullptr},
                     {}};
  zz::app::DashboardHostsApi hosts{host};
  zz::app::DashboardsApi api{host, hosts};
  fs::path board;

  AppVault() {
    zz::bench::VaultSpec spec;
    spec.dashboardExtras = true;
    spec.seal = sealText;
    zz::bench::writeSyntheticVault(dir, spec);
    fs::create_directories(dir / ".keys");
    std::ofstream(dir / ".keys" / "private.key") << "private";
    std::ofstream(dir / ".keys" / "public.key") << "public";
    std::string note = "---\ntype: dashboard\ntitle: Forty\n---\n";
    for (const std::string& b : zz::bench::typicalBlocks()) note += "\n```widget\n" + b + "```\n";
    board = dir / "Boards" / "forty.md";
    fs::create_directories(board.parent_path());
    std::ofstream(board) << note;
    files.SetVaultPath(dir);
    files.SetPassphrase("pw");
    hosts.useFiles(files);
    api.useFiles(files);
    // Notes changed within the last second are read but not kept.
    std::this_thread::sleep_for(std::chrono::milliseconds(1100));
  }
  ~AppVault() { fs::remove_all(dir); }
};

AppVault& vault() {
  static AppVault v;
  return v;
}

// Times each iteration of `op`, emptying the note cache before it when the
// benchmark's argument is 0; wall p50/p99 and the process's CPU time.
template <class Op>
void timed(benchmark::State& state, AppVault& v, Op op) {
  const bool cached = state.range(0) != 0;
  op();  // warm the page cache (and the note cache)
  std::vector<double> ms;
  double cpu = 0;
  for (auto _ : state) {
    if (!cached) v.hosts.noteCache().clear();
    const double c0 = cpuMillis();
    const auto t0 = std::chrono::steady_clock::now();
    if (auto err = op(); !err.empty()) state.SkipWithError(err.c_str());
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    cpu += cpuMillis() - c0;
  }
  state.counters["p50_ms"] = zz::bench::percentile(ms, 0.5);
  state.counters["p99_ms"] = zz::bench::percentile(ms, 0.99);
  state.counters["cpu_ms"] = ms.empty() ? 0 : cpu / static_cast<double>(ms.size());
}

void BM_DashboardResolve40Widgets(benchmark::State& state) {
  AppVault& v = vault();
  timed(state, v, [&]() -> std::string {
    auto r = v.api.DashboardResolve(zz::Context::Background(), v.board.string(), "open");
    return r ? "" : r.error().Message();
  });
  const double grep = millisOf("grep -rc -- '- \\[ \\]' '" + v.dir.string() + "' > /dev/null");
  state.counters["goal_p50_ms"] = state.range(0) != 0 ? 20 : 150;
  state.counters["grep_ms"] = grep;
  state.counters["ratio"] = grep > 0 ? state.counters["p50_ms"] / grep : 0;
}
BENCHMARK(BM_DashboardResolve40Widgets)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(30);

// The walk and read alone, what every resolve and listing begins with.
void BM_VaultNotesWalk(benchmark::State& state) {
  AppVault& v = vault();
  timed(state, v, [&]() -> std::string {
    auto notes = zz::app::appDashboardVault(v.api, true)->Notes(zz::Context::Background());
    return notes && (*notes)->size() == 5000 ? "" : "not 5000 notes";
  });
}
BENCHMARK(BM_VaultNotesWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DashboardsList(benchmark::State& state) {
  AppVault& v = vault();
  timed(state, v, [&]() -> std::string {
    auto r = v.api.DashboardsList(zz::Context::Background());
    return r && !r->empty() ? "" : "no dashboards listed";
  });
}
BENCHMARK(BM_DashboardsList)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DashboardEnsureDailyDigest(benchmark::State& state) {
  AppVault& v = vault();
  timed(state, v, [&]() -> std::string {
    auto r = v.api.DashboardEnsureDailyDigest(zz::Context::Background());
    return r ? "" : r.error().Message();
  });
}
BENCHMARK(BM_DashboardEnsureDailyDigest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_DashboardSuggestions(benchmark::State& state) {
  AppVault& v = vault();
  zz::app::DashboardPeers peers;
  peers.excludedFromAI = [](const std::string&, const zz::vault::NoteFrontMatter&) { return false; };
  v.api.setPeers(peers);
  timed(state, v, [&]() -> std::string {
    auto r = v.api.DashboardSuggestions(zz::Context::Background());
    return r && !r->empty() ? "" : "no suggestions";
  });
  v.api.setPeers({});
}
BENCHMARK(BM_DashboardSuggestions)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(20);

// The statistics and ideas alone, over notes already read.
void BM_SuggestOverReadNotes(benchmark::State& state) {
  AppVault& v = vault();
  const zz::dashboard::NoteSnapshot read = *zz::app::dashboardAIVault(v.api)->Notes(zz::Context::Background());
  std::vector<const zz::dashboard::Note*> notes;
  for (const zz::dashboard::Note& n : *read) notes.push_back(&n);
  for (auto _ : state) {
    benchmark::DoNotOptimize(zz::dashboard::Suggest(notes, {true, false, true}, std::chrono::system_clock::now()));
  }
}
BENCHMARK(BM_SuggestOverReadNotes)->Unit(benchmark::kMillisecond)->Iterations(20);

void BM_LegacyHealthLogsSearch(benchmark::State& state) {
  AppVault& v = vault();
  (void)v.api.legacyHealthLogs(zz::Context::Background());
  for (auto _ : state) {
    auto r = v.api.legacyHealthLogs(zz::Context::Background());
    if (!r || !r->empty()) state.SkipWithError("legacy notes found in a vault without them");
  }
  state.counters["find_ms"] = millisOf("find '" + v.dir.string() + "' -iname '*-health.md' > /dev/null");
}
BENCHMARK(BM_LegacyHealthLogsSearch)->Unit(benchmark::kMillisecond)->Iterations(20);

std::string pngOf(std::size_t size) {
  std::string bytes = "\x89PNG\r\n\x1a\n";
  std::mt19937_64 rng(7);
  while (bytes.size() < size) bytes.push_back(static_cast<char>(rng()));
  return bytes;
}

void BM_ImageEncode5MiB(benchmark::State& state) {
  const std::string png = pngOf(zz::dashboard::kMaxImageBytes);
  for (auto _ : state) {
    zz::dashboard::dashboardImageCache cache;
    const std::string_view type = zz::dashboard::sniffImageType(png);
    benchmark::DoNotOptimize(cache.url(type, png));
  }
  const fs::path file = fs::temp_directory_path() / ("zz-dash-png-" + std::to_string(getpid()));
  std::ofstream(file, std::ios::binary) << png;
  state.counters["sha256sum_ms"] = millisOf("sha256sum '" + file.string() + "' > /dev/null");
  state.counters["base64_ms"] = millisOf("base64 '" + file.string() + "' > /dev/null");
  fs::remove(file);
}
BENCHMARK(BM_ImageEncode5MiB)->Unit(benchmark::kMillisecond)->Iterations(20);

// A dashboard shown again: the same file, opened and judged, is not read.
void BM_ImageCacheHit(benchmark::State& state) {
  const fs::path file = fs::temp_directory_path() / ("zz-dash-png-hit-" + std::to_string(getpid()));
  std::ofstream(file, std::ios::binary) << pngOf(zz::dashboard::kMaxImageBytes);
  zz::dashboard::dashboardImageCache cache;
  auto read = [&] {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    auto img = zz::dashboard::readDashboardImage(fd, cache);
    ::close(fd);
    return img;
  };
  (void)read();
  for (auto _ : state) {
    auto img = read();
    if (!img) state.SkipWithError(img.error().Message().c_str());
  }
  fs::remove(file);
}
BENCHMARK(BM_ImageCacheHit)->Unit(benchmark::kMicrosecond);

}  // namespace
BENCHMARK_MAIN();
