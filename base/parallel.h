#pragma once
// Fan-out of work to a few workers of the shared pool, joined before the
// caller goes on.

#include <condition_variable>
#include <cstddef>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "base/pool.h"

namespace zz::base {

// How many workers `items` pieces of work get: no more than the pieces,
// the cap or the machine's cores, and at least one.
int Workers(std::size_t items, int cap);

// Helpers on the shared pool that all run the same `work`, joined before
// the team is gone. A helper the pool cannot start is simply absent, so
// `work` must share out what it does (a cursor over the items) with the
// caller, which runs it too. Grow may be called again while helpers run.
class WorkerTeam {
 public:
  explicit WorkerTeam(std::function<void()> work);
  // Joins.
  ~WorkerTeam();
  WorkerTeam(const WorkerTeam&) = delete;
  WorkerTeam& operator=(const WorkerTeam&) = delete;

  // Starts helpers until `count` have been started in all; answers how
  // many have been.
  int Grow(int count);
  // Waits for every started helper. The first fault that escaped a helper's
  // `work`, else nothing.
  std::optional<Error> Join();

 private:
  std::function<void()> work_;
  // Guards running_ and fault_. A leaf lock.
  std::mutex mu_;
  std::condition_variable cv_;
  int started_ = 0;  // touched by the owning thread only
  int running_ = 0;
  std::optional<Error> fault_;
};

// The text of a caught exception as an Error: an Error unchanged, else its
// what() or "unknown exception".
Error errorOfException(std::exception_ptr e);

namespace detail {
Result<> parallelFor(const Context& ctx, std::size_t n, int workers, const std::function<Result<>(std::size_t)>& fn);
}

// Runs fn(i) for each i in [0, n) on up to `workers` threads (the caller's
// and helpers from the shared pool) and waits for all of them. Each i runs
// exactly once, on whichever thread claims it; when no helper can be
// started the caller runs them all. fn returns nothing or a Result<>. After
// the first failure (an Error returned or an exception thrown) or once ctx
// has ended no further i starts; the answer is that first failure, else
// the context's error, else success.
template <class F>
Result<> ParallelFor(const Context& ctx, std::size_t n, int workers, F&& fn) {
  if constexpr (std::is_void_v<std::invoke_result_t<F&, std::size_t>>) {
    return detail::parallelFor(ctx, n, workers, [&fn](std::size_t i) -> Result<> {
      fn(i);
      return {};
    });
  } else {
    return detail::parallelFor(ctx, n, workers, [&fn](std::size_t i) -> Result<> { return fn(i); });
  }
}

// Drops the caller's reference to a large object on the pool, so that the
// caller does not wait for its destruction; when no worker can take it the
// caller frees it after all.
template <class T>
void ReleaseLater(std::shared_ptr<T> p) {
  if (!p) return;
  try {
    spawn([p = std::move(p)]() mutable { p.reset(); });
  } catch (...) {
    // spawn queued nothing; the lambda, and with it p, is gone already.
  }
}

}  // namespace zz::base

namespace zz {
using base::ParallelFor;
using base::ReleaseLater;
using base::Workers;
}  // namespace zz
