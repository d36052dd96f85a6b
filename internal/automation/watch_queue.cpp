/*
 * Debounces keys: Enqueue arms or re-arms a key's timer, the timer's callback pushes the key to a
 * bounded worker loop, and a worker hands it to the process function. The timer table, stopped
 * flag and drop callback share one mutex. Timer callbacks hold the state weakly, so a pending
 * timer does not keep a destroyed queue's state alive. Stop and the destructor both go through
 * halt, which takes effect once; only Stop then waits.
 */
#include "internal/automation/watch_queue.h"

#include <unordered_map>

#include "internal/automation/workers.h"

namespace zz::automation {

using namespace std::chrono_literals;

namespace {
constexpr Duration kStopWait = 5s;
}

struct WatchQueue::State {
  struct Entry {
    TimerService::TimerId timer;
    std::uint64_t gen;
  };

  // Unlike the scheduler, keys still queued at Stop are processed too,
  // with the cancelled context.
  State(int workers, int queueSize, Duration q, Process process, WatchQueueOptions o)
      : quiet(q),
        timerService(o.timers ? std::move(o.timers) : SystemTimers()),
        log(std::move(o.log)),
        jobs(
            workers, queueSize,
            [process = std::move(process)](const Context& ctx, std::string& key) { process(ctx, key); },
            [log = log](const std::string& key, const std::string& fault) {
              loggerOr(log).Error("watch-queue job panicked", "path", key, "recovered", fault);
            }) {}

  const Duration quiet;

  // Guards timers, nextGen, stopped, drained and onDrop. Taken before the
  // timer service's lock and the key queue's lock; onDrop runs under it.
  std::mutex mu;
  std::unordered_map<std::string, Entry> timers;
  std::uint64_t nextGen = 0;
  bool stopped = false;
  bool drained = false;
  DropCallback onDrop;

  const std::shared_ptr<TimerService> timerService;
  // Must stay declared before jobs: members are initialized in declaration order, and the fault
  // handler given to jobs copies log.
  const std::shared_ptr<applog::Logger> log;  // empty: the process logger
  WorkerLoop<std::string> jobs;

  // A callback that StopTimer came too late for finds a newer gen and gives up. With a quiet time
  // of 3 s and signals at 0 s and 1 s, a late gen 1 sees gen 2 in the entry and leaves it to the
  // timer due at 4 s.
  static void fired(const std::shared_ptr<State>& self, const std::string& key, std::uint64_t gen) {
    std::lock_guard<std::mutex> lk(self->mu);
    auto it = self->timers.find(key);
    if (it == self->timers.end() || it->second.gen != gen) return;
    self->timers.erase(it);
    if (self->stopped) return;
    // halt sets stopped and closes jobs under this same lock, so a refusal here means the queue is
    // full, not closed.
    if (!self->jobs.TryPush(key) && self->onDrop) self->onDrop(key);
  }

  bool halt() {
    std::lock_guard<std::mutex> lk(mu);
    if (stopped) return false;
    stopped = true;
    for (auto& [key, entry] : timers) timerService->StopTimer(entry.timer);
    timers.clear();
    jobs.Close();
    return true;
  }
};

WatchQueue::WatchQueue(int workers, int queueSize, Duration quiet, Process process, WatchQueueOptions options) {
  if (workers <= 0) workers = 1;
  if (queueSize <= 0) queueSize = 16;
  s_ = std::make_shared<State>(workers, queueSize, quiet, std::move(process), std::move(options));
}

WatchQueue::~WatchQueue() { s_->halt(); }

void WatchQueue::OnDrop(DropCallback callback) {
  std::lock_guard<std::mutex> lk(s_->mu);
  s_->onDrop = std::move(callback);
}

void WatchQueue::Enqueue(std::string_view key) {
  std::lock_guard<std::mutex> lk(s_->mu);
  if (s_->stopped) return;
  auto it = s_->timers.find(std::string(key));
  if (it == s_->timers.end()) {
    it = s_->timers.emplace(std::string(key), State::Entry{0, 0}).first;
  } else {
    s_->timerService->StopTimer(it->second.timer);
  }
  const std::uint64_t gen = ++s_->nextGen;
  std::weak_ptr<State> weak = s_;
  it->second.timer = s_->timerService->AfterFunc(s_->quiet, [weak, k = it->first, gen] {
    if (auto s = weak.lock()) State::fired(s, k, gen);
  });
  it->second.gen = gen;
}

bool WatchQueue::Stop() {
  if (!s_->halt()) {
    // A later call does not wait again: it reports the first call's result, or false while that
    // call is still waiting.
    std::lock_guard<std::mutex> lk(s_->mu);
    return s_->drained;
  }
  const bool all = s_->jobs.Wait(*s_->timerService, kStopWait);
  if (all) {
    std::lock_guard<std::mutex> lk(s_->mu);
    s_->drained = true;
  }
  return all;
}

std::unique_ptr<WatchQueue> NewWatchQueue(int workers, int queueSize, Duration quiet, WatchQueue::Process process,
                                          WatchQueueOptions options) {
  return std::make_unique<WatchQueue>(workers, queueSize, quiet, std::move(process), std::move(options));
}

}  // namespace zz::automation
