#pragma once
// What the scheduler and the watch queue share: their queue and its
// workers, waiting a bounded time for them to finish, and naming a fault
// that escaped a job.

#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/pool.h"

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

// The text of a fault caught from a job: an error's or exception's text, a
// thrown text unchanged, anything else "unknown panic".
std::string faultText(std::exception_ptr fault);

// A bounded queue served by a fixed number of workers on the shared pool:
// each item is handed to `handle` with the loop's own context, which Close
// cancels; a fault escaping `handle` goes to `fault` with its text. Items
// still queued at Close are handed over too (with the cancelled context).
template <class T>
class WorkerLoop {
 public:
  using Handle = std::function<void(const Context& ctx, T& item)>;
  using Fault = std::function<void(const T& item, const std::string& fault)>;

  // A worker count of 0 or less means 1. Throws only when not one worker
  // could be started.
  WorkerLoop(int workers, int queueSize, Handle handle, Fault fault)
      : s_(std::make_shared<Shared>(queueSize, std::move(handle), std::move(fault))) {
    if (workers <= 0) workers = 1;
    s_->group = std::make_shared<WorkerGroup>(workers);
    for (int i = 0; i < workers; ++i) {
      try {
        spawn([s = s_] { s->serve(); });
      } catch (...) {
        for (int left = workers - i; left > 0; --left) s_->group->Done();
        if (i == 0) throw;
        break;
      }
    }
  }
  // Closes without waiting; call Wait first to wait for the workers.
  ~WorkerLoop() { Close(); }
  WorkerLoop(const WorkerLoop&) = delete;
  WorkerLoop& operator=(const WorkerLoop&) = delete;

  // False when the queue is full or closed.
  bool TryPush(T item) { return s_->jobs.TryPush(std::move(item)); }
  // Cancels the context and closes the queue; the workers end once it is
  // drained.
  void Close() {
    s_->cancel();
    s_->jobs.Close();
  }
  // Waits until every worker has ended or `limit` has passed on `timers`;
  // true when every worker has.
  bool Wait(TimerService& timers, Duration limit) { return s_->group->WaitAll(timers, limit); }

 private:
  struct Shared {
    Shared(int queueSize, Handle h, Fault f)
        : jobs(static_cast<std::size_t>(queueSize)), handle(std::move(h)), fault(std::move(f)) {
      auto [c, cancelFn] = Context::WithCancel(Context::Background());
      ctx = c;
      cancel = cancelFn;
      auto [w, keep] = Context::WithCancel(Context::Background());
      waitCtx = w;
      keepWaitCtx = keep;
    }

    void serve() {
      while (auto item = jobs.Pop(waitCtx)) {
        try {
          handle(ctx, *item);
        } catch (...) {
          fault(*item, faultText(std::current_exception()));
        }
      }
      group->Done();
    }

    BoundedQueue<T> jobs;
    const Handle handle;
    const Fault fault;
    Context ctx = Context::Background();
    CancelFunc cancel;
    // Never cancelled: the workers wait on the queue with it until the
    // queue is closed and empty (a context of their own keeps their wake-up
    // callbacks off the process-wide root).
    Context waitCtx = Context::Background();
    CancelFunc keepWaitCtx;
    std::shared_ptr<WorkerGroup> group;
  };
  std::shared_ptr<Shared> s_;
};

// The logger a component was given, else the process logger (resolved only
// when something is logged, so a component never opens the log file early).
inline applog::Logger& loggerOr(const std::shared_ptr<applog::Logger>& given) {
  return given ? *given : applog::Process();
}

}  // namespace zz::automation
