#pragma once
// What the scheduler and the watch queue use to tell the time and to wait:
// a wall clock and a one-shot timer service, both replaceable, so tests run
// on a virtual clock instead of waiting real minutes.

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "base/timefmt.h"

namespace zz::automation {

using Duration = std::chrono::nanoseconds;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SysTime Now() const = 0;
};

// One-shot timers. A callback runs once, on a thread of the service, unless
// the timer was stopped first; it must not block. StopTimer never waits for a
// callback that is already running, so it may be called with locks held that
// the callback takes.
class TimerService {
 public:
  using TimerId = std::uint64_t;
  virtual ~TimerService() = default;
  // Starts a timer that calls fn after d (a negative d counts as 0).
  virtual TimerId AfterFunc(Duration d, std::function<void()> fn) = 0;
  // True when the timer was still pending and will now never fire.
  virtual bool StopTimer(TimerId id) = 0;
};

// The system's wall clock.
std::shared_ptr<Clock> SystemClock();
// The process-wide timer service: one thread, waits measured on the monotonic
// clock, callbacks run one after another in due order.
std::shared_ptr<TimerService> SystemTimers();

// A virtual clock that is also its timer service. Time stands still until a
// test moves it; timers fire inside Advance, on the calling thread, each at
// its own due time and in due order (ties in the order they were started).
class ManualClock : public Clock, public TimerService {
 public:
  explicit ManualClock(SysTime start);

  SysTime Now() const override;
  TimerId AfterFunc(Duration d, std::function<void()> fn) override;
  bool StopTimer(TimerId id) override;

  // Moves the clock forward by d, firing every timer that falls due on the
  // way, including timers that those callbacks start.
  void Advance(Duration d);
  // Moves the clock forward without firing anything, as when the machine
  // wakes from sleep; the next Advance (of 0, say) fires what became due.
  void JumpAhead(Duration d);

  // Timers started and not yet fired or stopped.
  std::size_t Pending() const;
  // Every delay asked of AfterFunc so far, in order.
  std::vector<Duration> Requested() const;

 private:
  using Key = std::pair<SysTime, TimerId>;
  // Guards everything below. A leaf lock: callbacks run without it.
  mutable std::mutex mu_;
  SysTime now_;
  TimerId nextId_ = 1;
  std::map<Key, std::function<void()>> due_;
  std::map<TimerId, SysTime> byId_;
  std::vector<Duration> requested_;
};

}  // namespace zz::automation
