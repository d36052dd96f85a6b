#pragma once
// Cancellation and deadlines for anything that blocks, does I/O or loops over
// user data. A Context is a cheap handle on shared state; a derived context
// ends when its parent ends, and its deadline never outlives the parent's.
// Long-lived objects keep a CancelFunc, never a stored Context.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace zz::base {

inline constexpr Sentinel ErrCanceled{"context canceled"};
inline constexpr Sentinel ErrDeadlineExceeded{"context deadline exceeded"};

class Context;
using Clock = std::chrono::steady_clock;

// Ends the context it came with (and every context derived from it).
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;
  explicit operator bool() const { return static_cast<bool>(state_); }

 private:
  friend class Context;
  struct State;
  explicit CancelFunc(std::shared_ptr<void> s) : state_(std::move(s)) {}
  std::shared_ptr<void> state_;
};

// Runs a function once when its context ends (at once when it already has);
// unregisters when destroyed. Destruction waits for a running call to finish.
class DoneCallback {
 public:
  DoneCallback() = default;
  DoneCallback(DoneCallback&&) noexcept;
  DoneCallback& operator=(DoneCallback&&) noexcept;
  DoneCallback(const DoneCallback&) = delete;
  DoneCallback& operator=(const DoneCallback&) = delete;
  ~DoneCallback();

 private:
  friend class Context;
  std::shared_ptr<void> state_;
  std::uint64_t id_ = 0;
};

// Ends a derived context when the scope that made it ends.
class ScopedCancel {
 public:
  explicit ScopedCancel(CancelFunc f) : f_(std::move(f)) {}
  ~ScopedCancel() {
    if (f_) f_();
  }
  ScopedCancel(const ScopedCancel&) = delete;
  ScopedCancel& operator=(const ScopedCancel&) = delete;

 private:
  CancelFunc f_;
};

class Context {
 public:
  // The root: never ends.
  static Context Background();

  static std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  static std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Clock::duration d);
  static std::pair<Context, CancelFunc> WithDeadline(const Context& parent, Clock::time_point t);

  // True once the context ended (cancelled or its deadline passed).
  bool Done() const;
  // Empty while the context lives; afterwards ErrCanceled or ErrDeadlineExceeded.
  std::optional<Error> Err() const;
  // Err() as a Result, for TRY at the top of a loop.
  Result<> Check() const;
  std::optional<Clock::time_point> Deadline() const;

  // Sleeps for d, or less when the context ends first; returns Err() then.
  Result<> SleepFor(Clock::duration d) const;
  Result<> SleepUntil(Clock::time_point t) const;

  // Registers fn to run when the context ends (see DoneCallback).
  [[nodiscard]] DoneCallback OnDone(std::function<void()> fn) const;

  // Shared state behind the handles (defined in the .cpp).
  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : s_(std::move(s)) {}
  static std::pair<Context, CancelFunc> derive(const Context& parent, std::optional<Clock::time_point> deadline);
  std::shared_ptr<State> s_;
  friend class CancelFunc;
  friend class DoneCallback;
};

}  // namespace zz::base

namespace zz {
using base::CancelFunc;
using base::Context;
using base::DoneCallback;
using base::ErrCanceled;
using base::ErrDeadlineExceeded;
using base::ScopedCancel;
}  // namespace zz
