// The scheduler and the watch queue on the system's clock and timers:
// registering and unregistering many one-shot jobs, how long a due job
// waits for its worker, and enqueue bursts over many keys.
#include <benchmark/benchmark.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/automation/scheduler.h"
#include "internal/automation/watch_queue.h"

using namespace std::chrono_literals;
using zz::automation::Job;
using zz::automation::kNoNextRun;

namespace {

// Due once at `due` (also when that has passed by registration), never again.
std::function<zz::SysTime(zz::SysTime)> oneShot(zz::SysTime due) {
  auto asked = std::make_shared<std::atomic<bool>>(false);
  return [asked, due](zz::SysTime) { return asked->exchange(true) ? kNoNextRun : due; };
}

}  // namespace

static void BM_RegisterUnregister10kOneShotJobs(benchmark::State& state) {
  constexpr int kJobs = 10000;
  auto s = zz::automation::NewScheduler(1, 8);
  std::vector<std::string> names;
  for (int i = 0; i < kJobs; ++i) names.push_back("durable-reminder:" + std::to_string(i));
  const auto due = std::chrono::system_clock::now() + 1h;
  for (auto _ : state) {
    for (const auto& n : names) {
      s->Register(Job{n, oneShot(due), [](const zz::Context&) { return zz::Result<>{}; }});
    }
    for (const auto& n : names) s->Unregister(n);
  }
  state.counters["jobs_per_s"] = benchmark::Counter(double(kJobs) * state.iterations(), benchmark::Counter::kIsRate);
  s->Stop();
}
BENCHMARK(BM_RegisterUnregister10kOneShotJobs)->Unit(benchmark::kMillisecond);

// From the due time to the start of the run, for a job due `delay` after
// registration (0: already due).
static void BM_DueToStartLatency(benchmark::State& state) {
  const auto delay = std::chrono::microseconds(state.range(0));
  auto s = zz::automation::NewScheduler(1, 8);
  std::mutex mu;  // guards started; a leaf lock
  std::condition_variable cv;
  std::chrono::system_clock::time_point started{};
  for (auto _ : state) {
    {
      std::lock_guard<std::mutex> lk(mu);
      started = {};
    }
    const auto due = std::chrono::system_clock::now() + delay;
    s->Register(Job{"latency", oneShot(due), [&](const zz::Context&) {
                      {
                        std::lock_guard<std::mutex> lk(mu);
                        started = std::chrono::system_clock::now();
                      }
                      cv.notify_all();
                      return zz::Result<>{};
                    }});
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [&] { return started != std::chrono::system_clock::time_point{}; });
    state.SetIterationTime(std::chrono::duration<double>(started - due).count());
  }
  s->Stop();
}
BENCHMARK(BM_DueToStartLatency)->Arg(0)->Arg(1000)->UseManualTime()->Unit(benchmark::kMicrosecond);

static void BM_WatchQueueMillionEnqueuesOverThousandKeys(benchmark::State& state) {
  constexpr int kEnqueues = 1000000, kKeys = 1000;
  std::vector<std::string> keys;
  for (int i = 0; i < kKeys; ++i) keys.push_back("Projects/Note " + std::to_string(i) + ".md");
  // A quiet time longer than the run: every Enqueue restarts a waiting key.
  auto q = zz::automation::NewWatchQueue(1, 64, 1h, [](const zz::Context&, const std::string&) {});
  for (auto _ : state) {
    for (int i = 0; i < kEnqueues; ++i) q->Enqueue(keys[i % kKeys]);
  }
  state.counters["enqueues_per_s"] =
      benchmark::Counter(double(kEnqueues) * state.iterations(), benchmark::Counter::kIsRate);
  q->Stop();
}
BENCHMARK(BM_WatchQueueMillionEnqueuesOverThousandKeys)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
