#include "internal/automation/scheduler.h"

#include <unordered_map>

#include "base/pool.h"
#include "internal/automation/workers.h"

namespace zz::automation {

using namespace std::chrono_literals;

namespace {
constexpr Duration kTimerChunk = 5min;
constexpr Duration kRetryDelay = 5s;
constexpr Duration kStopWait = 5s;
}  // namespace

struct Scheduler::State {
  using JobPtr = std::shared_ptr<const Job>;
  struct Entry {
    TimerService::TimerId timer;
    std::uint64_t gen;
  };

  State(int workers, int queueSize, SchedulerOptions o)
      : jobs(static_cast<std::size_t>(queueSize)),
        wg(std::make_shared<WorkerGroup>(workers)),
        clock(o.clock ? std::move(o.clock) : SystemClock()),
        timerService(o.timers ? std::move(o.timers) : SystemTimers()),
        log(std::move(o.log)) {
    auto [c, cancelFn] = Context::WithCancel(Context::Background());
    ctx = c;
    cancel = cancelFn;
    auto [w, keep] = Context::WithCancel(Context::Background());
    waitCtx = w;
    keepWaitCtx = keep;
  }

  // Guards stopped, drained, timers, nextGen and onJobError. Taken before the
  // timer service's lock and the job queue's lock; onJobError may run under it.
  std::mutex mu;
  Context ctx = Context::Background();
  CancelFunc cancel;
  // Never cancelled: the workers wait on the queue with it until the queue
  // is closed and empty (a context of their own keeps their wake-up
  // callbacks off the process-wide root).
  Context waitCtx = Context::Background();
  CancelFunc keepWaitCtx;
  bool stopped = false;
  bool drained = false;
  std::unordered_map<std::string, Entry> timers;
  std::uint64_t nextGen = 0;
  ErrorCallback onJobError;

  BoundedQueue<JobPtr> jobs;
  std::shared_ptr<WorkerGroup> wg;
  const std::shared_ptr<Clock> clock;
  const std::shared_ptr<TimerService> timerService;
  const std::shared_ptr<applog::Logger> log;  // empty: the process logger

  // The helpers below run with mu held.

  // Arms the run NextRun gives for reference r; false when there is none.
  static bool armNext(const std::shared_ptr<State>& self, const JobPtr& job, SysTime r, std::uint64_t gen) {
    SysTime t = job->NextRun(r);
    if (t == kNoNextRun) return false;
    armAt(self, job, t, gen);
    return true;
  }

  static void armAt(const std::shared_ptr<State>& self, const JobPtr& job, SysTime t, std::uint64_t gen) {
    Duration d = t - self->clock->Now();
    if (d < Duration::zero()) d = Duration::zero();
    if (d > kTimerChunk) d = kTimerChunk;
    std::weak_ptr<State> weak = self;
    auto id = self->timerService->AfterFunc(d, [weak, job, t, gen] {
      if (auto s = weak.lock()) fired(s, job, t, gen);
    });
    self->timers.insert_or_assign(job->Name, Entry{id, gen});
  }

  static void fired(const std::shared_ptr<State>& self, const JobPtr& job, SysTime t, std::uint64_t gen) {
    std::lock_guard<std::mutex> lk(self->mu);
    auto it = self->timers.find(job->Name);
    if (it == self->timers.end() || it->second.gen != gen || self->stopped) return;
    if (t > self->clock->Now()) {
      // One slice of a longer wait ended, or the clock moved back.
      armAt(self, job, t, gen);
      return;
    }
    self->timers.erase(it);
    const bool queued = self->jobs.TryPush(job);
    // The next run counts from the due time, so a late timer of a periodic
    // job catches up once per missed interval.
    const bool hasNext = armNext(self, job, t, ++self->nextGen);
    if (queued) return;
    if (self->onJobError) self->onJobError(job->Name, ErrJobQueueFull);
    if (!hasNext) {
      std::weak_ptr<State> weak = self;
      self->timerService->AfterFunc(kRetryDelay, [weak, job] {
        if (auto s = weak.lock()) retry(s, job);
      });
    }
  }

  static void retry(const std::shared_ptr<State>& self, const JobPtr& job) {
    std::lock_guard<std::mutex> lk(self->mu);
    if (self->stopped) return;
    if (!self->jobs.TryPush(job)) {
      loggerOr(self->log).Warn("scheduler: one-shot job queue still full on retry, dropping for good", "job",
                               job->Name);
    }
  }

  static void work(const std::shared_ptr<State>& self) {
    while (auto job = self->jobs.Pop(self->waitCtx)) {
      const std::string& name = (*job)->Name;
      if (self->ctx.Done()) {
        loggerOr(self->log).Debug("scheduler: skipping a queued job, the scheduler is shutting down", "job", name);
        continue;
      }
      try {
        Result<> r = (*job)->Run(self->ctx);
        if (!r) {
          ErrorCallback cb;
          {
            std::lock_guard<std::mutex> lk(self->mu);
            cb = self->onJobError;
          }
          if (cb) cb(name, r.error());
        }
      } catch (...) {
        loggerOr(self->log).Error("scheduler: job panicked", "job", name, "recovered",
                                  faultText(std::current_exception()));
      }
    }
    self->wg->Done();
  }

  // Step one of Stop: false when an earlier Stop already did it.
  bool halt() {
    std::lock_guard<std::mutex> lk(mu);
    if (stopped) return false;
    stopped = true;
    for (auto& [name, entry] : timers) timerService->StopTimer(entry.timer);
    timers.clear();
    cancel();
    jobs.Close();
    return true;
  }
};

Scheduler::Scheduler(int workers, int queueSize, SchedulerOptions options) {
  if (workers <= 0) workers = 1;
  if (queueSize <= 0) queueSize = 16;
  s_ = std::make_shared<State>(workers, queueSize, std::move(options));
  for (int i = 0; i < workers; ++i) {
    spawn([s = s_] { State::work(s); });
  }
}

Scheduler::~Scheduler() { s_->halt(); }

void Scheduler::OnJobError(ErrorCallback callback) {
  std::lock_guard<std::mutex> lk(s_->mu);
  s_->onJobError = std::move(callback);
}

void Scheduler::Register(Job job) {
  auto ptr = std::make_shared<const Job>(std::move(job));
  std::lock_guard<std::mutex> lk(s_->mu);
  if (s_->stopped) return;
  if (auto it = s_->timers.find(ptr->Name); it != s_->timers.end()) {
    s_->timerService->StopTimer(it->second.timer);
    s_->timers.erase(it);
  }
  State::armNext(s_, ptr, s_->clock->Now(), ++s_->nextGen);
}

void Scheduler::Unregister(std::string_view name) {
  std::lock_guard<std::mutex> lk(s_->mu);
  if (auto it = s_->timers.find(std::string(name)); it != s_->timers.end()) {
    s_->timerService->StopTimer(it->second.timer);
    s_->timers.erase(it);
  }
}

bool Scheduler::Stop() {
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

std::unique_ptr<Scheduler> NewScheduler(int workers, int queueSize, SchedulerOptions options) {
  return std::make_unique<Scheduler>(workers, queueSize, std::move(options));
}

}  // namespace zz::automation
