// New notes written into an open vault from outside the program, through the
// real watcher, change handler and search service of the open vault:
//   - a burst of 5,000 notes written in about two seconds: the time from the
//     last write until every one of them is found (manual time), and the
//     time from deleting them all at once until none is found;
//   - one note at a time: the time from its write until it is found.
// The argument is the number of notes already in the vault.

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <random>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench/gen_vault.h"
#include "bench/stats.h"
#include "internal/app/host/host.h"
#include "internal/app/host/host_control.h"
#include "internal/app/vault/feature.h"
#include "internal/search/search.h"
#include "platform/dialogs.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

constexpr int kBurst = 5000;
constexpr auto kBurstWrites = 2s;

class WalkEvents : public zz::platform::EventSink {
 public:
  void Emit(std::string name, zz::Json) override {
    std::lock_guard lk(mu_);
    if (name == "index-success") ++done_;
    cv_.notify_all();
  }
  bool waitForWalk(std::chrono::seconds within) {
    std::unique_lock lk(mu_);
    return cv_.wait_for(lk, within, [&] { return done_ > 0; });
  }

 private:
  std::mutex mu_;  // guards done_; leaf lock
  std::condition_variable cv_;
  int done_ = 0;
};

// A vault with `existing` synthetic notes, opened as the UI opens one, its
// first walk done.
struct OpenVault {
  fs::path root;
  fs::path vault;
  std::shared_ptr<WalkEvents> events = std::make_shared<WalkEvents>();
  std::unique_ptr<zz::app::Host> host;
  std::unique_ptr<zz::app::VaultFeature> app;
  std::shared_ptr<zz::search::SearchService> svc;

  explicit OpenVault(std::size_t existing) {
    char tmpl[] = "/tmp/zz-burst-bench-XXXXXX";
    root = fs::canonical(::mkdtemp(tmpl));
    setenv("HOME", root.c_str(), 1);
    setenv("XDG_CONFIG_HOME", (root / "config").c_str(), 1);
    vault = root / "zariva-notes";  // the default vault: opened without a dialog
    fs::create_directories(vault);
    if (existing > 0) zz::bench::writeSyntheticVault(vault, {existing, existing / 5});
    host = std::make_unique<zz::app::Host>(
        zz::app::AppPlatform{std::make_shared<zz::platform::ScriptedDialogs>(), nullptr, events},
        zz::app::AppTimings{});
    app = std::make_unique<zz::app::VaultFeature>(*host);
    zz::app::HostControl(*host).markReady();
  }
  std::string open() {
    if (auto r = app->vault().open(vault.string()); !r) return r.error().Message();
    if (!events->waitForWalk(600s)) return "the first walk did not end";
    svc = app->vault().currentSearchSvc();
    return {};
  }
  ~OpenVault() {
    svc.reset();
    app.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  // Seconds from `since` until at least `count` notes carry the tag (at
  // most, with `atMost`), polling every `poll`; negative after two minutes.
  double secondsUntilTagged(const std::string& tag, std::size_t count, Clock::time_point since, Clock::duration poll,
                            bool atMost = false) {
    while (true) {
      auto hits = svc->SearchByTag(tag, 2 * kBurst);
      std::size_t n = hits ? hits->size() : 0;
      if (atMost ? n <= count : n >= count) return std::chrono::duration<double>(Clock::now() - since).count();
      if (Clock::now() - since > 120s) return -1;
      std::this_thread::sleep_for(poll);
    }
  }
};

// The vault opened, or the benchmark skipped with the reason.
std::unique_ptr<OpenVault> openedVault(benchmark::State& state) {
  auto ov = std::make_unique<OpenVault>(static_cast<std::size_t>(state.range(0)));
  if (auto err = ov->open(); !err.empty()) {
    state.SkipWithError(err.c_str());
    return nullptr;
  }
  return ov;
}

// About 2 KiB of vocabulary words under a front matter with the burst's tag.
std::string noteText(const std::string& tag, std::mt19937& rng) {
  std::string s = "---\ntags: [" + tag + "]\n---\n";
  std::geometric_distribution<std::size_t> rank(0.002);
  while (s.size() < 2048) s += zz::bench::syntheticWord(std::min<std::size_t>(rank(rng), 9999)) + ' ';
  return s;
}

void BM_BurstOfNewNotes(benchmark::State& state) {
  auto ov = openedVault(state);
  if (!ov) return;
  std::mt19937 rng(11);
  double worst = 0, writeSeconds = 0, worstGone = 0;
  int round = 0;
  for (auto _ : state) {
    const std::string tag = "burst" + std::to_string(round);
    const fs::path dir = ov->vault / tag;
    std::vector<std::pair<fs::path, std::string>> notes;
    for (int i = 0; i < kBurst; ++i) notes.emplace_back(dir / ("n" + std::to_string(i) + ".md"), noteText(tag, rng));
    fs::create_directories(dir);
    // Paced writes from a thread of their own, as another program would.
    auto start = Clock::now();
    std::thread writer([&] {
      for (int i = 0; i < kBurst; ++i) {
        std::ofstream(notes[i].first, std::ios::binary) << notes[i].second;
        if ((i + 1) % 25 == 0) std::this_thread::sleep_until(start + kBurstWrites * (i + 1) / kBurst);
      }
    });
    writer.join();
    auto lastWrite = Clock::now();
    double secs = ov->secondsUntilTagged(tag, kBurst, lastWrite, 5ms);
    if (secs < 0) {
      state.SkipWithError("the burst was not all found within two minutes");
      return;
    }
    state.SetIterationTime(secs);
    worst = std::max(worst, secs);
    writeSeconds = std::chrono::duration<double>(lastWrite - start).count();
    // The same notes deleted at once: until none is found.
    state.PauseTiming();
    auto removed = Clock::now();
    fs::remove_all(dir);
    double goneSecs = ov->secondsUntilTagged(tag, 0, removed, 5ms, true);
    if (goneSecs < 0) {
      state.SkipWithError("the deleted notes were still found after two minutes");
      return;
    }
    worstGone = std::max(worstGone, goneSecs);
    // The next burst starts once the removals are all applied.
    std::this_thread::sleep_for(200ms);
    ov->svc->WaitForQueued();
    state.ResumeTiming();
    ++round;
  }
  state.counters["worst_ms"] = worst * 1000;
  state.counters["writes_s"] = writeSeconds;
  state.counters["deleted_ms"] = worstGone * 1000;
}
BENCHMARK(BM_BurstOfNewNotes)->Arg(0)->Arg(10000)->UseManualTime()->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_OneNewNote(benchmark::State& state) {
  auto ov = openedVault(state);
  if (!ov) return;
  std::mt19937 rng(12);
  std::vector<double> lat;
  int i = 0;
  for (auto _ : state) {
    const std::string tag = "single" + std::to_string(i);
    std::string text = noteText(tag, rng);
    auto t0 = Clock::now();
    std::ofstream(ov->vault / (tag + ".md"), std::ios::binary) << text;
    double secs = ov->secondsUntilTagged(tag, 1, t0, 100us);
    if (secs < 0) {
      state.SkipWithError("the note was not found within two minutes");
      return;
    }
    state.SetIterationTime(secs);
    lat.push_back(secs * 1000);
    ++i;
  }
  state.counters["p50_ms"] = zz::bench::percentile(lat, 0.50);
  state.counters["p99_ms"] = zz::bench::percentile(lat, 0.99);
}
BENCHMARK(BM_OneNewNote)->Arg(10000)->UseManualTime()->Iterations(200)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
