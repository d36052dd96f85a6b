// Figures of the two-folder sync engine on 10,000 notes of 4 KiB in 2,000
// folders, identical on both sides, and of the same trees compared by
// rsync, unison and rclone.
// Targets (8 cores): an unchanged pass with its snapshot <= 300 ms with
// RSS <= 64 MiB; a cold pass without a snapshot <= 400 ms; 1 % edited on
// each side <= 350 ms; a copy into an empty side, every file flushed,
// <= 1.3 x rsync -a --fsync; one 256 MiB file hashed at >= 1 GB/s with
// RSS growing by <= 32 MiB while it is listed.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include <benchmark/benchmark.h>

#include "base/fs.h"
#include "bench/gen_vault.h"
#include "bench/peer.h"
#include "internal/synchub/twodrive/engine.h"
#include "internal/synchub/twodrive/local_store.h"

namespace {

namespace fs = std::filesystem;
namespace td = zz::synchub::twodrive;
using Clock = std::chrono::steady_clock;

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Resident set now and its peak since the last reset, in MiB.
double statusMiB(const char* key) {
  // The kernel reports these fields in kB, so dividing by 1024 gives MiB: "VmRSS:   65536 kB"
  // becomes 64. stod skips the leading blanks and stops at the unit. With no matching line, or an
  // unreadable file, the result is 0.
  std::ifstream f("/proc/self/status");
  std::string line;
  const std::string want = std::string(key) + ":";
  while (std::getline(f, line)) {
    if (line.rfind(want, 0) == 0) return std::stod(line.substr(want.size())) / 1024;
  }
  return 0;
}
// Writing 5 makes Linux drop VmHWM back to the current resident size. The temporary stream closes
// at the end of the statement, so the reset is done before the function returns.
void resetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// One pair of trees for the whole process, written on the first get(). What a benchmark changes in
// them stays for those that run later. root must be declared before a and b, whose initializers
// use it.
struct Trees {
  fs::path root = zz::bench::PeerDir("twodrive");
  fs::path a = root / "a", b = root / "b";
  std::vector<std::string> notes;
  double unchangedMs = 0;

  static Trees& get() {
    static Trees t;
    return t;
  }
  Trees() {
    // Kept relative to a, so that one entry names the same note under either side.
    for (const std::string& p : zz::bench::writeSyntheticVault(a, {}).notePaths) {
      notes.push_back(fs::relative(p, a).generic_string());
    }
    zz::bench::writeSyntheticVault(b, {});
  }
  std::string snap() const { return (root / "snap.json").string(); }
};

// Stores and engine are built anew on each call, so their construction is part of the measured
// time and the file at snap carries state from one pass to the next. TRY returns early with the
// error if a store can't be made.
zz::Result<> pass(const fs::path& a, const fs::path& b, const std::string& snap, td::SyncReport& rep) {
  auto pa = TRY(td::NewLocalFolderStore(a.string()));
  auto pb = TRY(td::NewLocalFolderStore(b.string()));
  td::Config cfg;
  cfg.PairID = "bench";
  cfg.SnapshotPath = snap;
  return td::NewEngine(pa, pb, cfg).Sync(zz::Context::Background(), rep);
}

// On false the benchmark is already marked as skipped, and the caller has to return at once.
bool passOrSkip(benchmark::State& state, const fs::path& a, const fs::path& b, const std::string& snap,
                td::SyncReport& rep) {
  auto r = pass(a, b, snap, rep);
  if (!r) state.SkipWithError(r.error().Message().c_str());
  return static_cast<bool>(r);
}

void BM_UnchangedPass(benchmark::State& state) {
  auto& t = Trees::get();
  td::SyncReport rep;
  // This untimed pass leaves a current snapshot for the timed ones. The peak is reset only
  // afterwards, so memory used while making the trees or in this pass doesn't count as the peak.
  if (!passOrSkip(state, t.a, t.b, t.snap(), rep)) return;
  resetPeakRss();
  std::vector<double> took;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    if (!passOrSkip(state, t.a, t.b, t.snap(), rep)) return;
    took.push_back(ms(Clock::now() - t0));
  }
  std::sort(took.begin(), took.end());
  // With ten sorted times this takes index 5, the upper of the two middle ones. The value is kept
  // in Trees because BM_PeersCompareUnchanged divides by it later.
  t.unchangedMs = took[took.size() / 2];
  state.counters["median_ms"] = t.unchangedMs;
  state.counters["units"] = rep.Checked;
  state.counters["peak_rss_MiB"] = statusMiB("VmHWM");
}
BENCHMARK(BM_UnchangedPass)->Unit(benchmark::kMillisecond)->Iterations(10);

void BM_ColdPass(benchmark::State& state) {
  auto& t = Trees::get();
  td::SyncReport rep;
  for (auto _ : state) {
    // Without its snapshot file each pass starts cold. Removing a file that isn't there is no
    // error, so the first round needs no special case.
    fs::remove(t.snap());
    if (!passOrSkip(state, t.a, t.b, t.snap(), rep)) return;
  }
  state.counters["units"] = rep.Checked;
}
BENCHMARK(BM_ColdPass)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_OnePercentEditedEachSide(benchmark::State& state) {
  auto& t = Trees::get();
  td::SyncReport rep;
  // Brings both sides level first, so that the edits below are the only differences the timed
  // passes meet.
  if (!passOrSkip(state, t.a, t.b, t.snap(), rep)) return;
  std::mt19937 rng(7);
  int round = 0;
  std::vector<double> took;
  for (auto _ : state) {
    state.PauseTiming();
    const std::size_t n = t.notes.size() / 100;
    std::shuffle(t.notes.begin(), t.notes.end(), rng);
    // With 10,000 notes n is 100: shuffled entries 0 to 99 are edited in a and 100 to 199 in b.
    // The two ranges don't overlap, so no note is edited on both sides in one round.
    for (std::size_t i = 0; i < 2 * n; ++i) {
      const fs::path side = i < n ? t.a : t.b;
      auto old = zz::base::readWholeFile(side / t.notes[i]);
      (void)zz::base::atomicWriteFile(side / t.notes[i], *old + fmt::format("\nedit {}\n", round), 0644);
    }
    ++round;
    state.ResumeTiming();
    const auto t0 = Clock::now();
    if (!passOrSkip(state, t.a, t.b, t.snap(), rep)) return;
    took.push_back(ms(Clock::now() - t0));
  }
  std::sort(took.begin(), took.end());
  state.counters["median_ms"] = took[took.size() / 2];
  state.counters["pushed"] = static_cast<double>(rep.PushedToSecondary.size());
  state.counters["pulled"] = static_cast<double>(rep.PulledToPrimary.size());
}
BENCHMARK(BM_OnePercentEditedEachSide)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_CopyIntoEmptySide(benchmark::State& state) {
  auto& t = Trees::get();
  const fs::path empty = t.root / "empty", rsynced = t.root / "rsynced";
  const std::string snap = (t.root / "copy-snap.json").string();
  td::SyncReport rep;
  std::vector<double> ours, theirs;
  for (auto _ : state) {
    state.PauseTiming();
    // Both targets and the snapshot go, so each round is a full copy. A snapshot left from the
    // round before would describe files that the emptied side no longer has.
    fs::remove_all(empty);
    fs::remove_all(rsynced);
    fs::remove(snap);
    fs::create_directories(empty);
    ::sync();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    if (!passOrSkip(state, t.a, empty, snap, rep)) return;
    ours.push_back(ms(Clock::now() - t0));
    // rsync runs outside the benchmark's own time and is reported only through the counters.
    // Flushing before each of the two copies keeps one from paying for the other's unwritten
    // pages.
    state.PauseTiming();
    ::sync();
    // The trailing slash makes rsync copy the contents of a; without it the notes would land in
    // rsynced/a.
    theirs.push_back(zz::bench::ProgramMs("rsync", {"-a", "--fsync", t.a.string() + "/", rsynced.string()}));
    state.ResumeTiming();
  }
  std::sort(ours.begin(), ours.end());
  std::sort(theirs.begin(), theirs.end());
  state.counters["pushed"] = static_cast<double>(rep.PushedToSecondary.size());
  state.counters["ours_ms"] = ours[ours.size() / 2];
  state.counters["rsync_fsync_ms"] = theirs[theirs.size() / 2];
  // A ratio of the two medians, not a median of per-round ratios.
  state.counters["ours_over_rsync"] = ours[ours.size() / 2] / theirs[theirs.size() / 2];
}
BENCHMARK(BM_CopyIntoEmptySide)->Unit(benchmark::kMillisecond)->Iterations(3);

// Peers comparing the same two identical trees, beside the unchanged pass.
void BM_PeersCompareUnchanged(benchmark::State& state) {
  auto& t = Trees::get();
  const std::string a = t.a.string() + "/", b = t.b.string() + "/";
  const fs::path unisonDir = t.root / "unison";
  fs::create_directories(unisonDir);
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) env.emplace_back(*e);
  // Gives unison an archive folder inside the benchmark's root, apart from the user's own
  // archives.
  env.push_back("UNISON=" + unisonDir.string());
  // -batch keeps unison from asking questions, and -fastcheck false makes it compare contents
  // instead of trusting file times.
  const std::vector<std::string> unisonArgs = {t.a.string(), t.b.string(), "-batch", "-fastcheck", "false",
                                               "-silent"};
  zz::bench::ProgramMs("unison", unisonArgs, env);  // its first run builds its archive
  double rsync = 0, unison = 0, rclone = 0;
  for (auto _ : state) {
    // --checksum reads the files on both sides, and --dry-run leaves the trees as they are for the
    // next two programs.
    rsync = zz::bench::ProgramMs("rsync", {"-a", "--checksum", "--dry-run", a, b});
    unison = zz::bench::ProgramMs("unison", unisonArgs, env);
    rclone = zz::bench::ProgramMs("rclone", {"check", t.a.string(), t.b.string(), "--config", "/dev/null", "-q"});
  }
  state.counters["rsync_checksum_ms"] = rsync;
  state.counters["unison_ms"] = unison;
  state.counters["rclone_check_ms"] = rclone;
  // Still 0 if BM_UnchangedPass was filtered out or skipped; the ratios are then left out rather
  // than divided by zero.
  if (t.unchangedMs > 0) {
    state.counters["rsync_over_ours"] = rsync / t.unchangedMs;
    state.counters["unison_over_ours"] = unison / t.unchangedMs;
    state.counters["rclone_over_ours"] = rclone / t.unchangedMs;
  }
}
BENCHMARK(BM_PeersCompareUnchanged)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_HashOneBigFile(benchmark::State& state) {
  auto& t = Trees::get();
  const fs::path dir = t.root / "big";
  fs::create_directories(dir);
  {
    // One random 1 MiB block written 256 times makes 268,435,456 bytes, the figure used for
    // GB_per_s below. The stream closes with this scope, so the file is complete before it is
    // listed.
    std::string block(1 << 20, '\0');
    std::mt19937_64 rng(3);
    for (auto& c : block) c = static_cast<char>(rng());
    std::ofstream f(dir / "big.bin", std::ios::binary);
    for (int i = 0; i < 256; ++i) f.write(block.data(), static_cast<std::streamsize>(block.size()));
  }
  auto store = td::NewLocalFolderStore(dir.string());
  if (!store) return state.SkipWithError(store.error().Message().c_str());
  (void)store->List(zz::Context::Background());  // the file in the page cache
  double growth = 0, seconds = 0;
  for (auto _ : state) {
    // The resident size is read before the peak is reset, so the difference after List is what the
    // listing added at its highest point. growth keeps the largest of the rounds, while seconds
    // holds the last one.
    const double before = statusMiB("VmRSS");
    resetPeakRss();
    const auto t0 = Clock::now();
    auto items = store->List(zz::Context::Background());
    seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    // A listing without a hash would be quick and give a meaningless rate, so exactly one hashed
    // item is required.
    if (!items || items->size() != 1 || (*items)[0].Hash.empty()) return state.SkipWithError("big file not hashed");
    growth = std::max(growth, statusMiB("VmHWM") - before);
  }
  // A listing of 0.2 s, for example, gives about 1.34 GB/s.
  state.counters["GB_per_s"] = 268435456.0 / seconds / 1e9;
  state.counters["rss_growth_MiB"] = growth;
}
BENCHMARK(BM_HashOneBigFile)->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
