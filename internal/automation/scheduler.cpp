#include "internal/automation/scheduler.h"

#include <optional>
#include <unordered_map>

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

  explicit State(SchedulerOptions o)
      : clock(o.clock ? std::move(o.clock) : SystemClock()),
        timerService(o.timers ? std::move(o.timers) : SystemTimers()),
        log(std::move(o.log)) {}

  // Guards stopped, drained, timers, nextGen and onJobError. Taken before the
  // timer service's lock and the job queue's lock; onJobError may run under it.
  std::mutex mu;
  bool stopped = false;
  bool drained = false;
  std::unordered_map<std::string, Entry> timers;
  std::uint64_t nextGen = 0;
  ErrorCallback onJobError;

  // Set once, right after the state is made.
  std::optional<WorkerLoop<JobPtr>> loop;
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
    const bool queued = self->loop->TryPush(job);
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
    if (!self->loop->TryPush(job)) {
      loggerOr(self->log).Warn("scheduler: one-shot job queue still full on retry, dropping for good", "job",
                               job->Name);
    }
  }

  // Runs a queued job; once the scheduler is stopping, jobs still queued
  // are skipped.
  static void run(const std::weak_ptr<State>& weak, const std::shared_ptr<applog::Logger>& log, const Context& ctx,
                  const JobPtr& job) {
    if (ctx.Done()) {
      loggerOr(log).Debug("scheduler: skipping a queued job, the scheduler is shutting down", "job", job->Name);
      return;
    }
    Result<> r = job->Run(ctx);
    if (r) return;
    ErrorCallback cb;
    if (auto self = weak.lock()) {
      std::lock_guard<std::mutex> lk(self->mu);
      cb = self->onJobError;
    }
    if (cb) cb(job->Name, r.error());
  }

  // Step one of Stop: false when an earlier Stop already did it.
  bool halt() {
    std::lock_guard<std::mutex> lk(mu);
    if (stopped) return false;
    stopped = true;
    for (auto& [name, entry] : timers) timerService->StopTimer(entry.timer);
    timers.clear();
    loop->Close();
    return true;
  }
};

Scheduler::Scheduler(int workers, int queueSize, SchedulerOptions options) {
  if (workers <= 0) workers = 1;
  if (queueSize <= 0) queueSize = 16;
  s_ = std::make_shared<State>(std::move(options));
  s_->loop.emplace(
      workers, queueSize,
      [weak = std::weak_ptr<State>(s_), log = s_->log](const Context& ctx, State::JobPtr& job) {
        State::run(weak, log, ctx, job);
      },
      [log = s_->log](const State::JobPtr& job, const std::string& fault) {
        loggerOr(log).Error("scheduler: job panicked", "job", job->Name, "recovered", fault);
      });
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
  const bool all = s_->loop->Wait(*s_->timerService, kStopWait);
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
