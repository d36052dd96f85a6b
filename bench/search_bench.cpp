// Figures of the full-text index over a synthetic vault: cold whole-vault
// index, unchanged rescan, search latency with snippets, ListTags, the
// re-index of one saved note, and grep over the same vault for comparison.

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>

#include <benchmark/benchmark.h>

#include "bench/gen_vault.h"
#include "bench/stats.h"
#include "internal/search/search.h"
#include "internal/vault/note_walker.h"

// POSIX leaves this declaration to the program; posix_spawnp hands it to grep as its environment.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using zz::search::SearchService;
using Clock = std::chrono::steady_clock;

// Never reset, so benchmarks compare its value before and after a run. It is atomic so that the
// count stays right if notes are parsed on several threads.
std::atomic<long> gParsed{0};

// The vault's own front-matter reader, counting the notes it reads.
zz::search::SearchOptions options() {
  zz::search::SearchOptions o;
  o.parseFrontMatter = [](std::string_view text) {
    ++gParsed;
    return zz::search::parseVaultFrontMatter(text);
  };
  return o;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// One synthetic vault shared by the benchmarks, written on the first get() and deleted when the
// static is destroyed at exit. State carries over between benchmarks: BM_ReindexSavedNote leaves
// its edits in the notes, and BM_Search2Words leaves its median for the grep comparison.
struct Fixture {
  fs::path root;
  zz::bench::SyntheticVault vault;
  std::unique_ptr<SearchService> svc;
  std::vector<std::pair<std::string, std::string>> queries;
  // Stays 0 until BM_Search2Words has run, for instance when a filter leaves it out.
  double searchP50 = 0;

  static Fixture& get() {
    static Fixture f;
    return f;
  }
  Fixture() {
    char tmpl[] = "/tmp/zz-search-bench-XXXXXX";
    root = ::mkdtemp(tmpl);
    vault = zz::bench::writeSyntheticVault(root / "vault", {});
    // A fixed seed gives the same queries on each run, so figures can be compared.
    std::mt19937 rng(7);
    // Two words of middling frequency: each is in a few hundred notes.
    for (int i = 0; i < 100; ++i) {
      // Takes words 200 to 999 of the vocabulary, which must therefore hold at least 1,000. A draw
      // of 1650 gives 1650 % 800 = 50 and so word 250.
      queries.emplace_back(vault.vocabulary[200 + rng() % 800], vault.vocabulary[200 + rng() % 800]);
    }
  }
  ~Fixture() {
    // The service goes first, so that it no longer uses the index when the folder is deleted.
    svc.reset();
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path indexDir() const { return root / "vault" / zz::vault::kMetaDirName / "textindex"; }
  // Opens the service on first use and brings its index up to date, so a benchmark run alone
  // through a filter still finds an index. After BM_ColdIndex10k it starts from the index which
  // that benchmark left on disk.
  SearchService& indexed() {
    if (!svc) {
      svc = std::make_unique<SearchService>(indexDir(), options());
      svc->SetVaultDir(root / "vault");
      (void)svc->IndexVault((root / "vault").string());
    }
    return *svc;
  }
};

// Sends descriptor 1 to /dev/null and back, which also silences output that bypasses stdio. Only
// one saved descriptor is kept, so calls must alternate, on and then off; a second "on" would lose
// the real output.
void quietStdout(bool on) {
  static int saved = -1;
  // Text still in the buffer belongs to the old target and must leave before the descriptor
  // changes.
  std::fflush(stdout);
  if (on) {
    saved = ::dup(1);
    int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::close(null);
  } else if (saved >= 0) {
    ::dup2(saved, 1);
    ::close(saved);
  }
}

// The process's CPU time so far (user and system, all threads), in seconds.
double cpuSeconds() {
  struct rusage u {};
  ::getrusage(RUSAGE_SELF, &u);
  // Joins whole seconds and microseconds: 2 s and 500,000 µs give 2.5.
  const auto s = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return s(u.ru_utime) + s(u.ru_stime);
}

double notesBytes(const fs::path& vaultDir) {
  double n = 0;
  for (const auto& e : fs::recursive_directory_iterator(vaultDir)) {
    // Counting only .md files keeps the index, which lies inside the vault folder, out of the size
    // of the notes.
    if (e.is_regular_file() && e.path().extension() == ".md") n += static_cast<double>(e.file_size());
  }
  return n;
}

// A whole-vault index from nothing, with the I/O it takes per run: what
// the index's read and write calls passed (rchar, wchar) and the bytes
// written to storage (write_bytes; goal: at most 3 times the notes), the
// CPU seconds of all its threads, and the process's peak resident set.
void coldIndex(benchmark::State& state, const fs::path& vaultDir) {
  zz::bench::IoBytes io;
  double cpu = 0, peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::error_code ec;
    // Deleting the metadata folder is what makes each run cold. No other service may have the
    // index under it open at this point.
    fs::remove_all(vaultDir / zz::vault::kMetaDirName, ec);
    auto svc = std::make_unique<SearchService>(vaultDir / zz::vault::kMetaDirName / "textindex", options());
    svc->SetVaultDir(vaultDir);
    quietStdout(true);
    // Lowers the high-water mark just before the run, so that the VmHWM read afterwards is not
    // that of earlier work such as writing the vault.
    zz::bench::resetPeakRss();
    const zz::bench::IoBytes before = zz::bench::ioNow();
    const double cpu0 = cpuSeconds();
    state.ResumeTiming();
    // Close is timed together with the indexing, so work the service leaves until closing counts
    // too.
    auto r = svc->IndexVault(vaultDir.string());
    (void)svc->Close();
    state.PauseTiming();
    // The counters are read with the clock stopped and summed over the iterations; they are
    // divided by the run count after the loop.
    cpu += cpuSeconds() - cpu0;
    peak = std::max(peak, zz::bench::statusMiB("VmHWM"));
    const zz::bench::IoBytes after = zz::bench::ioNow();
    io.rchar += after.rchar - before.rchar;
    io.wchar += after.wchar - before.wchar;
    io.writeBytes += after.writeBytes - before.writeBytes;
    quietStdout(false);
    if (!r) state.SkipWithError(r.error().Message().c_str());
    state.ResumeTiming();
  }
  const double runs = static_cast<double>(state.iterations()), mib = 1 << 20;
  const double notes = notesBytes(vaultDir);
  state.counters["notes_MiB"] = notes / mib;
  state.counters["rchar_MiB"] = io.rchar / runs / mib;
  state.counters["wchar_MiB"] = io.wchar / runs / mib;
  state.counters["written_MiB"] = io.writeBytes / runs / mib;
  // Bytes stored per run divided by the bytes of the notes: 90 MiB over 3 runs with 10 MiB of
  // notes gives 3, which just meets the goal.
  state.counters["written_per_note_byte"] = io.writeBytes / runs / notes;
  state.counters["goal_written_per_note_byte"] = 3;
  state.counters["cpu_s"] = cpu / runs;
  // The highest peak of the runs, not an average like the counters above.
  state.counters["peak_MiB"] = peak;
}

void BM_ColdIndex10k(benchmark::State& state) {
  auto& f = Fixture::get();
  // coldIndex deletes the index folder, so the shared service must let go of it first; indexed()
  // opens a new one when next asked.
  f.svc.reset();
  coldIndex(state, f.root / "vault");
  state.counters["goal_ms"] = 1500;
}
BENCHMARK(BM_ColdIndex10k)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_UnchangedRescan10k(benchmark::State& state) {
  auto& f = Fixture::get();
  auto& svc = f.indexed();
  // Taken after indexed(), so notes parsed while the index was being prepared do not count.
  long before = gParsed;
  quietStdout(true);
  for (auto _ : state) {
    auto r = svc.IndexVault((f.root / "vault").string());
    if (!r) state.SkipWithError(r.error().Message().c_str());
  }
  quietStdout(false);
  // The total over all iterations, not per run; it is 0 when the rescans parse no note.
  state.counters["notes_read"] = static_cast<double>(gParsed - before);
}
BENCHMARK(BM_UnchangedRescan10k)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_Search2Words(benchmark::State& state) {
  auto& f = Fixture::get();
  auto& svc = f.indexed();
  std::vector<double> lat;
  double hits = 0;
  for (auto _ : state) {
    // One iteration runs all 100 queries. The library's time is thus for the whole set, while the
    // percentiles rest on the 300 single latencies of three iterations.
    for (const auto& [a, b] : f.queries) {
      auto t0 = Clock::now();
      auto r = svc.Search(a + " " + b, 0);
      lat.push_back(ms(Clock::now() - t0));
      // A failed search adds its latency but no hits, so it lowers hits_per_query.
      if (r) hits += static_cast<double>(r->size());
    }
  }
  // Kept in the fixture for BM_GrepSameWords, which must run later to use it.
  f.searchP50 = zz::bench::percentile(lat, 0.50);
  state.counters["p50_ms"] = f.searchP50;
  state.counters["p99_ms"] = zz::bench::percentile(lat, 0.99);
  state.counters["hits_per_query"] = hits / static_cast<double>(lat.size());
}
BENCHMARK(BM_Search2Words)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_ListTags(benchmark::State& state) {
  auto& svc = Fixture::get().indexed();
  double n = 0;
  for (auto _ : state) {
    auto r = svc.ListTags();
    // A failed call shows up as a tag count of 0 and does not stop the benchmark.
    n = r ? static_cast<double>(r->size()) : 0;
  }
  state.counters["tags"] = n;
}
BENCHMARK(BM_ListTags)->Unit(benchmark::kMillisecond);

void BM_ReindexSavedNote(benchmark::State& state) {
  auto& f = Fixture::get();
  auto& svc = f.indexed();
  std::vector<double> lat;
  std::size_t i = 0;
  for (auto _ : state) {
    // Steps of 37 spread the edits over the vault: notes 0, 37, 74 and so on. As 37 is prime, no
    // note comes round again before the others have been used, unless the note count is a multiple
    // of 37.
    const std::string& p = f.vault.notePaths[(i * 37) % f.vault.notePaths.size()];
    std::string text;
    {
      std::ifstream in(p, std::ios::binary);
      text.assign(std::istreambuf_iterator<char>(in), {});
    }
    // The number makes each edit different, and its increment also moves the next iteration on to
    // another note.
    text += " edit" + std::to_string(i++);
    // The stream closes at the end of this statement, so the full text is in the file before
    // IndexNote runs.
    std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    // Only the indexing is inside this clock. The library's own time also includes reading and
    // rewriting the note, so the percentiles are the figures to go by.
    auto t0 = Clock::now();
    auto r = svc.IndexNote(p);
    lat.push_back(ms(Clock::now() - t0));
    if (!r) state.SkipWithError(r.error().Message().c_str());
  }
  state.counters["p50_ms"] = zz::bench::percentile(lat, 0.50);
  state.counters["p99_ms"] = zz::bench::percentile(lat, 0.99);
}
BENCHMARK(BM_ReindexSavedNote)->Unit(benchmark::kMillisecond)->Iterations(200);

// grep -rli of the same two words over the same vault, for comparison.
void BM_GrepSameWords(benchmark::State& state) {
  auto& f = Fixture::get();
  std::vector<double> lat;
  std::size_t q = 0;
  std::string dir = (f.root / "vault").string();
  for (auto _ : state) {
    const auto& [a, b] = f.queries[q++ % f.queries.size()];
    // Two -e patterns match files holding either word. The arguments reach grep directly, with no
    // shell in between and so no quoting.
    std::vector<std::string> args = {"grep", "-rli", "-e", a, "-e", b, dir};
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay alive and unchanged until the spawn;
    // the list ends in a null pointer as exec requires.
    for (auto& s : args) argv.push_back(s.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    auto t0 = Clock::now();
    pid_t pid = 0;
    // Finds grep through PATH and returns an error number on failure, so any value other than 0
    // means that there is no child to wait for.
    if (posix_spawnp(&pid, "grep", &fa, nullptr, argv.data(), environ) != 0) {
      state.SkipWithError("grep could not be started");
      break;
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    lat.push_back(ms(Clock::now() - t0));
    posix_spawn_file_actions_destroy(&fa);
  }
  // Without a single finished run there is nothing to take a percentile of.
  if (lat.empty()) return;
  double p50 = zz::bench::percentile(lat, 0.5);
  state.counters["p50_ms"] = p50;
  // Shown only when the search median is known: 40 ms for grep against 2 ms for the search gives
  // 20.
  if (f.searchP50 > 0) state.counters["grep_over_search_p50"] = p50 / f.searchP50;
}
BENCHMARK(BM_GrepSameWords)->Unit(benchmark::kMillisecond)->Iterations(10);

// The wall time of a command's run, its output dropped.
double commandMs(const std::string& command) {
  auto t0 = Clock::now();
  // The command goes through the shell, whose start is part of the time, and callers must quote
  // paths and words themselves. Only a failure of std::system itself gives -1.
  if (std::system((command + " > /dev/null 2>&1").c_str()) == -1) return -1;
  return ms(Clock::now() - t0);
}

// The 100k-note vault: the cold index (goal ≤ 15 s), then from a fresh
// service over that index the walk of the unchanged vault (goal ≤ 500 ms;
// peer: find listing the same files with their stat) and two-word searches
// (goal p99 ≤ 5 ms; peer: rg -l -i of the same words).
void BM_ColdIndex100k(benchmark::State& state) {
  auto& f = Fixture::get();
  fs::path dir = f.root / "vault100k";
  zz::bench::VaultSpec spec;
  spec.notes = 100000;
  auto big = zz::bench::writeSyntheticVault(dir, spec);
  // Leaves a closed, complete index on disk, which the service opened below starts from.
  coldIndex(state, dir);
  state.counters["goal_ms"] = 15000;

  SearchService svc(dir / zz::vault::kMetaDirName / "textindex", options());
  svc.SetVaultDir(dir);
  // The baseline comes after the cold index, so the difference counts only notes parsed again
  // during the unchanged walk.
  const long parsed = gParsed;
  quietStdout(true);
  auto t0 = Clock::now();
  auto walked = svc.IndexVault(dir.string());
  // Taken before stdout is restored and the result checked, so neither is part of the walk's time.
  const double unchanged = ms(Clock::now() - t0);
  quietStdout(false);
  if (!walked) state.SkipWithError(walked.error().Message().c_str());
  state.counters["unchanged_walk_ms"] = unchanged;
  state.counters["goal_unchanged_walk_ms"] = 500;
  state.counters["unchanged_notes_read"] = static_cast<double>(gParsed - parsed);
  state.counters["find_ms"] = commandMs("find '" + dir.string() + "' -name '*.md' -printf '%s %T@ %i %p\n'");

  std::mt19937 rng(11);
  std::vector<double> lat, rg;
  for (int i = 0; i < 200; ++i) {
    const std::string a = big.vocabulary[200 + rng() % 800], b = big.vocabulary[200 + rng() % 800];
    auto q0 = Clock::now();
    auto r = svc.Search(a + " " + b, 0, 12);
    lat.push_back(ms(Clock::now() - q0));
    if (!r) state.SkipWithError(r.error().Message().c_str());
    // rg scans the whole vault each time, so it runs for the first five queries only. It starts
    // after the search latency has been recorded and does not add to it.
    if (i < 5) rg.push_back(commandMs("rg -l -i -e '" + a + "' -e '" + b + "' '" + dir.string() + "'"));
  }
  state.counters["search_p50_ms"] = zz::bench::percentile(lat, 0.50);
  state.counters["search_p99_ms"] = zz::bench::percentile(lat, 0.99);
  state.counters["goal_search_p99_ms"] = 5;
  state.counters["rg_p50_ms"] = zz::bench::percentile(rg, 0.50);
  (void)svc.Close();
  std::error_code ec;
  // Removes the large vault at once; otherwise it would take up disk space until the fixture is
  // destroyed at exit.
  fs::remove_all(dir, ec);
}
// Writing the vault and the later walk and searches lie outside the timed loop, so the reported
// time is that of the cold index alone; the rest appears as counters.
BENCHMARK(BM_ColdIndex100k)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
