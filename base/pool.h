#pragma once
// The shared worker pool and a bounded queue.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <utility>

#include "base/context.h"

namespace zz::base {

// Runs fn on the shared worker pool. The pool grows instead of queueing, so
// a call that blocks for minutes never delays another; idle workers retire
// after a minute. Exceptions escaping fn are caught and written to stderr.
// When a new worker is needed and cannot be started, spawn throws
// std::system_error and fn is not queued.
void spawn(std::function<void()> fn);
// Workers alive now (busy or idle), for tests and diagnostics.
std::size_t poolSize();
// While set, spawn acts as if no worker were idle and no thread could be
// started: it throws std::system_error and queues nothing.
void failThreadStartsForTest(bool fail);

// A FIFO with a fixed capacity. TryPush never blocks.
template <class T>
class BoundedQueue {
 public:
  explicit BoundedQueue(std::size_t capacity) : cap_(capacity) {}

  // False when the queue is full or closed.
  bool TryPush(T v) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      if (closed_ || q_.size() >= cap_) return false;
      q_.push_back(std::move(v));
    }
    cv_.notify_one();
    return true;
  }

  // Waits for an item; empty once the queue is closed and drained, or the
  // context ended.
  std::optional<T> Pop(const Context& ctx) {
    DoneCallback wake = ctx.OnDone([this] {
      { std::lock_guard<std::mutex> lk(mu_); }
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return !q_.empty() || closed_ || ctx.Done(); });
    if (q_.empty() || ctx.Done()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }

  std::optional<T> TryPop() {
    std::lock_guard<std::mutex> lk(mu_);
    if (q_.empty()) return std::nullopt;
    T v = std::move(q_.front());
    q_.pop_front();
    return v;
  }

  void Close() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  std::size_t Size() const {
    std::lock_guard<std::mutex> lk(mu_);
    return q_.size();
  }
  std::size_t Capacity() const { return cap_; }

 private:
  const std::size_t cap_;
  // Guards q_ and closed_. Leaf lock.
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> q_;
  bool closed_ = false;
};

// A mutex whose waiters give up when their context ends, for locks held
// across network calls (a token renewal) that others queue behind.
class ContextMutex {
 public:
  // Unlocks when destroyed.
  class Guard {
   public:
    Guard(Guard&& o) noexcept : m_(std::exchange(o.m_, nullptr)) {}
    Guard& operator=(Guard&&) = delete;
    Guard(const Guard&) = delete;
    ~Guard() {
      if (m_) m_->unlock();
    }

   private:
    friend class ContextMutex;
    explicit Guard(ContextMutex* m) : m_(m) {}
    ContextMutex* m_;
  };

  // Waits for the lock; the context's error when it ends first.
  Result<Guard> Lock(const Context& ctx) {
    DoneCallback wake = ctx.OnDone([this] {
      { std::lock_guard<std::mutex> lk(mu_); }
      cv_.notify_all();
    });
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return !held_ || ctx.Done(); });
    if (held_) return *ctx.Err();
    held_ = true;
    return Guard(this);
  }

 private:
  void unlock() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      held_ = false;
    }
    cv_.notify_all();
  }
  // Guards held_. Leaf lock, held only for the flag's change.
  std::mutex mu_;
  std::condition_variable cv_;
  bool held_ = false;
};

}  // namespace zz::base

namespace zz {
using base::BoundedQueue;
using base::ContextMutex;
using base::spawn;
}  // namespace zz
