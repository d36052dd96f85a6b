// The logger under contention: 8 threads writing 100,000 lines each to a file.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <thread>
#include <vector>

#include "internal/applog/applog.h"

static void BM_LoggerEightThreadsToFile(benchmark::State& state) {
  constexpr int kThreads = 8, kLines = 100000;
  // A writable array, because mkstemp replaces the X's in place and unlink needs the resulting
  // name.
  char path[] = "/tmp/zz-logbench-XXXXXX";
  int fd = mkstemp(path);
  for (auto _ : state) {
    zz::applog::Logger log({fd});
    std::vector<std::thread> ts;
    for (int t = 0; t < kThreads; ++t) {
      ts.emplace_back([&log, t] {
        for (int i = 0; i < kLines; ++i) {
          log.Info("note indexed", "path", "Projects/Plan for the year.md", "thread", t, "i", i);
        }
      });
    }
    // The threads hold the logger by reference, so they must end before it goes out of scope with
    // the iteration.
    for (auto& th : ts) th.join();
  }
  state.counters["lines_per_s"] =
      benchmark::Counter(double(kThreads) * kLines * state.iterations(), benchmark::Counter::kIsRate);
  close(fd);
  unlink(path);
}
// Wall time, since the main thread mostly waits in join and its CPU time would make the rate
// meaningless.
BENCHMARK(BM_LoggerEightThreadsToFile)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

BENCHMARK_MAIN();
