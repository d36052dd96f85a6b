#include "internal/automation/watch_queue.h"

#include <unordered_map>

#include "base/pool.h"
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

  State(int workers, int queueSize, Duration q, Process p, WatchQueueOptions o)
      : process(std::move(p)),
        quiet(q),
        jobs(static_cast<std::size_t>(queueSize)),
        wg(std::make_shared<WorkerGroup>(workers)),
        timerService(o.timers ? std::move(o.timers) : SystemTimers()),
        log(std::move(o.log)) {
    auto [c, cancelFn] = Context::WithCancel(Context::Background());
    ctx = c;
    cancel = cancelFn;
    auto [w, keep] = Context::WithCancel(Context::Background());
    waitCtx = w;
    keepWaitCtx = keep;
  }

  const Process process;
  const Duration quiet;
  Context ctx = Context::Background();
  CancelFunc cancel;
  // Never cancelled: what the workers wait on the queue with.
  Context waitCtx = Context::Background();
  CancelFunc keepWaitCtx;

  // Guards timers, nextGen, stopped, drained and onDrop. Taken before the
  // timer service's lock and the key queue's lock; onDrop runs under it.
  std::mutex mu;
  std::unordered_map<std::string, Entry> timers;
  std::uint64_t nextGen = 0;
  bool stopped = false;
  bool drained = false;
  DropCallback onDrop;

  BoundedQueue<std::string> jobs;
  std::shared_ptr<WorkerGroup> wg;
  const std::shared_ptr<TimerService> timerService;
  const std::shared_ptr<applog::Logger> log;  // empty: the process logger

  static void fired(const std::shared_ptr<State>& self, const std::string& key, std::uint64_t gen) {
    std::lock_guard<std::mutex> lk(self->mu);
    auto it = self->timers.find(key);
    if (it == self->timers.end() || it->second.gen != gen) return;
    self->timers.erase(it);
    if (self->stopped) return;
    if (!self->jobs.TryPush(key) && self->onDrop) self->onDrop(key);
  }

  static void work(const std::shared_ptr<State>& self) {
    // Unlike the scheduler, keys still queued at Stop are processed too,
    // with the cancelled context.
    while (auto key = self->jobs.Pop(self->waitCtx)) {
      try {
        self->process(self->ctx, *key);
      } catch (...) {
        loggerOr(self->log).Error("watch-queue job panicked", "path", *key, "recovered",
                                  faultText(std::current_exception()));
      }
    }
    self->wg->Done();
  }

  bool halt() {
    std::lock_guard<std::mutex> lk(mu);
    if (stopped) return false;
    stopped = true;
    for (auto& [key, entry] : timers) timerService->StopTimer(entry.timer);
    timers.clear();
    cancel();
    jobs.Close();
    return true;
  }
};

WatchQueue::WatchQueue(int workers, int queueSize, Duration quiet, Process process, WatchQueueOptions options) {
  if (workers <= 0) workers = 1;
  if (queueSize <= 0) queueSize = 16;
  s_ = std::make_shared<State>(workers, queueSize, quiet, std::move(process), std::move(options));
  for (int i = 0; i < workers; ++i) {
    spawn([s = s_] { State::work(s); });
  }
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
    std::lock_guard<std::mutex> lk(s_->mu);
    return s_->drained;
  }
  const bool all = s_->wg->WaitAll(*s_->timerService, kStopWait);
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
