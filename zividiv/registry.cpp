/*
 * Turns type information into readable names for messages, and carries the end of a supervised
 * task to those waiting on it. A call to finish stores the result and raises done under the mutex,
 * then wakes the waiters; Wait and waitFor sleep on the same condition variable until then. A
 * handle without state answers at once.
 */
#include "zividiv/registry.h"

#include <cxxabi.h>

#include <cstdlib>

#include "zividiv/apperrors/apperrors.h"

namespace zz::zividiv {

std::string typeName(const std::type_info& t) {
  // Demangling would spell out the whole basic_string template, so this type is named by hand.
  if (t == typeid(std::string)) return "std::string";
  int status = 0;
  char* demangled = abi::__cxa_demangle(t.name(), nullptr, nullptr, &status);
  if (status != 0 || !demangled) return t.name();
  std::string out(demangled);
  std::free(demangled);
  return out;
}

std::string_view TaskHandle::Name() const { return state_ ? std::string_view(state_->name) : std::string_view(); }

bool TaskHandle::Done() const { return state_ && state_->done.load(std::memory_order_acquire); }

std::optional<zz::base::Error> TaskHandle::Err() const {
  if (!state_) return std::nullopt;
  std::lock_guard<std::mutex> lk(state_->mu);
  return state_->err;
}

zz::base::Result<> TaskHandle::Wait() const {
  if (!state_) return apperrors::ErrTaskHandleNotBacked;
  std::unique_lock<std::mutex> lk(state_->mu);
  state_->cv.wait(lk, [&] { return state_->done.load(std::memory_order_acquire); });
  if (state_->err) return *state_->err;
  return {};
}

void TaskHandle::State::finish(std::optional<zz::base::Error> result) {
  {
    std::lock_guard<std::mutex> lk(mu);
    // A repeated call ends here, so the first result stands.
    if (done.load(std::memory_order_relaxed)) return;
    err = std::move(result);
    done.store(true, std::memory_order_release);
  }
  cv.notify_all();
}

bool TaskHandle::State::waitFor(const zz::base::Context& ctx) const {
  // Declared before the lock below so that it unregisters after the lock is
  // released: its callback takes the same lock.
  zz::base::DoneCallback wake = ctx.OnDone([this] {
    { std::lock_guard<std::mutex> lk(mu); }
    // Passing through the mutex first means a waiter that has just seen ctx still open is already
    // asleep, so this wake-up cannot fall between its test and its sleep.
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(mu);
  cv.wait(lk, [&] { return done.load(std::memory_order_acquire) || ctx.Done(); });
  return done.load(std::memory_order_acquire);
}

}  // namespace zz::zividiv
