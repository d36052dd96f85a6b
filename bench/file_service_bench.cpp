// WriteFile as an editor's autosave drives it: 1,000 sequential 4 KiB writes
// of one note, each reading the old content, offering it to the history
// port, and replacing the file with its flushes to stable storage.
#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "internal/vault/file_service.h"

namespace {

namespace fs = std::filesystem;
using zz::vault::FileService;

// Keeps what a history store would look at: the old bytes, hashed.
class CountingHistory : public zz::vault::HistoryPort {
 public:
  // Hashing reads all the old bytes, so the cost of going through them is part of the measured
  // write. The empty result reports success.
  zz::Result<> captureHistory(const fs::path&, std::string_view current, bool, std::string_view next, bool) override {
    seen += std::hash<std::string_view>{}(current) ^ next.size();
    return {};
  }
  void sealHistory(const fs::path&) override {}
  void dropHistory(const fs::path&, bool) override {}
  // Gathers the hashes so that they have a use; the benchmark hands it to DoNotOptimize at the
  // end, which keeps the compiler from dropping the work.
  std::size_t seen = 0;
};

// Sorts the caller's samples in place and picks by rounding the position down: of 3,000 samples,
// p50 is index 1499 and p99 index 2969. With no samples the figures are 0, as size() - 1 would
// wrap round.
void report(benchmark::State& state, std::vector<double>& ms) {
  std::sort(ms.begin(), ms.end());
  auto pct = [&](double p) { return ms.empty() ? 0.0 : ms[static_cast<std::size_t>(p * double(ms.size() - 1))]; };
  state.counters["p50_ms"] = pct(0.50);
  state.counters["p99_ms"] = pct(0.99);
  state.counters["max_ms"] = ms.empty() ? 0.0 : ms.back();
}

void BM_WriteFile4KiBSequential(benchmark::State& state) {
  constexpr int kWrites = 1000;
  char tmpl[] = "/tmp/zz-writebench-XXXXXX";
  const fs::path vault = ::mkdtemp(tmpl);
  // Declared before the service, which is given a pointer to it, so that it is also destroyed
  // after the service.
  CountingHistory history;
  FileService svc({nullptr, &history, {}});
  svc.SetVaultPath(vault);
  const fs::path note = svc.VaultPath() / "Notes" / "autosave.md";
  std::string content(4096, 'x');
  std::vector<double> ms;
  // Room for 4,000 samples, more than the 3 iterations of 1,000 writes produce, so the vector does
  // not grow during the run.
  ms.reserve(kWrites * 4);
  for (auto _ : state) {
    for (int i = 0; i < kWrites; ++i) {
      content[static_cast<std::size_t>(i) % content.size()] = static_cast<char>('a' + i % 26);
      auto t0 = std::chrono::steady_clock::now();
      auto r = svc.WriteFile(note, content);
      auto t1 = std::chrono::steady_clock::now();
      if (!r) {
        state.SkipWithError(r.error().Message().c_str());
        break;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
  }
  report(state, ms);
  benchmark::DoNotOptimize(history.seen);
  std::error_code ec;
  fs::remove_all(vault, ec);
}
BENCHMARK(BM_WriteFile4KiBSequential)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

// What the flushes cost: the bare temporary-file-and-rename replacement
// with no flush (0), the file flushed (1), the file and the folder (2).
void BM_ReplaceFlushCost(benchmark::State& state) {
  constexpr int kWrites = 1000;
  const int flushes = static_cast<int>(state.range(0));
  char tmpl[] = "/tmp/zz-flushbench-XXXXXX";
  const fs::path dir = ::mkdtemp(tmpl);
  const fs::path target = dir / "n.md", tmp = dir / "n.md.tmp-1";
  std::string content(4096, 'x');
  std::vector<double> ms;
  for (auto _ : state) {
    for (int i = 0; i < kWrites; ++i) {
      auto t0 = std::chrono::steady_clock::now();
      // O_EXCL fails if the name is taken. That works round after round because the rename below
      // takes the temporary name away again.
      int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
      bool ok = fd >= 0 && ::write(fd, content.data(), content.size()) == ssize_t(content.size());
      // The flush has to come before the rename; otherwise a crash could leave the note's name
      // pointing at data that never reached the disk.
      if (ok && flushes >= 1) ok = ::fsync(fd) == 0;
      if (fd >= 0) ::close(fd);
      // Both names are in one folder, so the rename stays within a file system and replaces the
      // old file in one step.
      ok = ok && ::rename(tmp.c_str(), target.c_str()) == 0;
      // Flushing the file does not make the rename itself durable; that change belongs to the
      // folder, which is opened and flushed separately.
      if (ok && flushes >= 2) {
        int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ok = dfd >= 0 && ::fsync(dfd) == 0;
        if (dfd >= 0) ::close(dfd);
      }
      if (!ok) {
        state.SkipWithError("replace failed");
        break;
      }
      ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
    }
  }
  report(state, ms);
  std::error_code ec;
  fs::remove_all(dir, ec);
}
// Wall-clock time is used because a flush mostly waits for the disk, which CPU time would not
// show.
BENCHMARK(BM_ReplaceFlushCost)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
