#pragma once
// What the scheduler and the watch queue share: counting their worker
// tasks, waiting a bounded time for them to finish, and naming a fault that
// escaped a job.

#include <condition_variable>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

#include "internal/applog/applog.h"
#include "internal/automation/clock.h"

namespace zz::automation {

// The number of worker tasks still running. Held by shared_ptr: the wait's
// timer keeps the group alive until its callback has run or been stopped.
class WorkerGroup : public std::enable_shared_from_this<WorkerGroup> {
 public:
  explicit WorkerGroup(int running) : running_(running) {}
  // Called by each worker as its last act.
  void Done();
  // Waits until every worker is done or `limit` has passed on `timers`;
  // true when every worker is done.
  bool WaitAll(TimerService& timers, Duration limit);

 private:
  // Guards running_ and timedOut_. A leaf lock.
  std::mutex mu_;
  std::condition_variable cv_;
  int running_;
  bool timedOut_ = false;
};

// The logger a component was given, else the process logger (resolved only
// when something is logged, so a component never opens the log file early).
inline applog::Logger& loggerOr(const std::shared_ptr<applog::Logger>& given) {
  return given ? *given : applog::Process();
}

// The text of a fault caught from a job: an error's or exception's text, a
// thrown text unchanged, anything else "unknown panic".
std::string faultText(std::exception_ptr fault);

}  // namespace zz::automation
