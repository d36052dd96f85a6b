/*
 * Sizes worker groups and runs shared work on pool helpers and the calling thread. parallelFor
 * gives one closure to a WorkerTeam and also calls it itself; each thread claims indexes from one
 * counter until the items run out, something fails or the context ends. The team is joined before
 * the outcome is read.
 */
#include "base/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <thread>

namespace zz::base {

int Workers(std::size_t items, int cap) {
  const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
  // The cap is raised to 1 before the cast, since a negative one would become a huge size_t.
  const std::size_t n = std::min({items, static_cast<std::size_t>(std::max(cap, 1)), cores});
  return static_cast<int>(std::max<std::size_t>(n, 1));
}

Error errorOfException(std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const Error& err) {
    return err;
  } catch (const std::exception& ex) {
    return Error(ex.what());
  } catch (...) {
    return Error("unknown exception");
  }
}

WorkerTeam::WorkerTeam(std::function<void()> work) : work_(std::move(work)) {}

WorkerTeam::~WorkerTeam() { (void)Join(); }

int WorkerTeam::Grow(int count) {
  for (; started_ < count; ++started_) {
    {
      // Counted before spawn, so that Join cannot see zero while a helper is still waiting to run.
      std::lock_guard lk(mu_);
      ++running_;
    }
    try {
      spawn([this] {
        std::optional<Error> fault;
        // An exception leaving this lambda would skip the decrement below, and Join would wait
        // forever.
        try {
          work_();
        } catch (...) {
          fault = errorOfException(std::current_exception());
        }
        std::lock_guard lk(mu_);
        if (fault && !fault_) fault_ = std::move(fault);
        // Notified under the lock: the team may be gone once it is released.
        if (--running_ == 0) cv_.notify_all();
      });
    } catch (...) {
      // spawn queues nothing when it cannot start a thread: this helper
      // never runs, and the caller's own share of the work covers it.
      std::lock_guard lk(mu_);
      --running_;
      break;
    }
  }
  return started_;
}

std::optional<Error> WorkerTeam::Join() {
  std::unique_lock lk(mu_);
  cv_.wait(lk, [&] { return running_ == 0; });
  return fault_;
}

namespace detail {

Result<> parallelFor(const Context& ctx, std::size_t n, int workers, const std::function<Result<>(std::size_t)>& fn) {
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::mutex errMu;  // guards firstErr; a leaf lock
  std::optional<Error> firstErr;
  const auto fail = [&](Error e) {
    std::lock_guard lk(errMu);
    if (!firstErr) firstErr = std::move(e);
    failed.store(true, std::memory_order_relaxed);
  };
  const auto work = [&] {
    while (!failed.load(std::memory_order_relaxed) && !ctx.Done()) {
      const std::size_t i = next.fetch_add(1);
      if (i >= n) return;
      try {
        Result<> r = fn(i);
        if (!r) fail(std::move(r.error()));
      } catch (...) {
        fail(errorOfException(std::current_exception()));
      }
    }
  };
  // The caller is one of the workers: 4 workers for 2 items need min(3, 1) = 1 helper.
  const int helpers = static_cast<int>(std::min<std::size_t>(std::max(workers, 1) - 1, n > 0 ? n - 1 : 0));
  {
    WorkerTeam team(work);
    team.Grow(helpers);
    work();
    (void)team.Join();
  }
  if (firstErr) return *firstErr;
  // A context that ends after the last index was claimed is no error, since every claimed item has
  // run.
  if (next.load() < n) {
    if (auto e = ctx.Err()) return *e;
  }
  return {};
}

}  // namespace detail
}  // namespace zz::base
