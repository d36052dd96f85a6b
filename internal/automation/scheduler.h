#pragma once
// Runs named jobs at times each job computes for itself. One timer per job,
// waits cut into slices of at most five minutes (the due time is checked
// again after each), due runs handed to a bounded queue served by workers.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "internal/applog/applog.h"
#include "internal/automation/clock.h"

namespace zz::automation {

inline constexpr Sentinel ErrJobQueueFull{"scheduler: job queue full, run dropped"};

// What NextRun returns when a job has no further run.
inline constexpr SysTime kNoNextRun{};

struct Job {
  // The key: registering a name again replaces the job.
  std::string Name;
  // From a point in time to the next one at which the job is due, or
  // kNoNextRun. A one-shot job returns kNoNextRun for any point at or after
  // its due time.
  std::function<SysTime(SysTime)> NextRun;
  // Receives the scheduler's own context, which only Stop cancels.
  std::function<Result<>(const Context&)> Run;
};

// What the scheduler stands on; empty members mean the system's clock and
// timers and the process logger.
struct SchedulerOptions {
  std::shared_ptr<Clock> clock;
  std::shared_ptr<TimerService> timers;
  std::shared_ptr<applog::Logger> log;
};

class Scheduler {
 public:
  using ErrorCallback = std::function<void(const std::string& job, const Error& err)>;

  // Starts the workers at once. A worker count of 0 or less means 1; a queue
  // size of 0 or less means 16.
  Scheduler(int workers, int queueSize, SchedulerOptions options = {});
  // Stops every timer and cancels the context without waiting for the
  // workers; call Stop first to wait for them.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // Set by the owner before the first Register. Called for a failed run (by
  // a worker) and for a dropped run with ErrJobQueueFull (by a timer, with
  // the scheduler's lock held): it must not call back into this scheduler.
  void OnJobError(ErrorCallback callback);

  // Arms the job's next run from now, replacing a job of the same name.
  // Ignored after Stop.
  void Register(Job job);
  // Forgets the name's timer; a run of it already queued or running goes on.
  void Unregister(std::string_view name);
  // Stops the timers, cancels the context, closes the queue (runs still
  // queued are skipped) and waits up to 5 s for the workers. True when they
  // all finished in time, now or at an earlier Stop.
  bool Stop();

  struct State;

 private:
  std::shared_ptr<State> s_;
};

std::unique_ptr<Scheduler> NewScheduler(int workers, int queueSize, SchedulerOptions options = {});

}  // namespace zz::automation
