#include "base/pool.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

namespace zz::base {
namespace {

class Pool {
 public:
  static Pool& instance() {
    static Pool* p = new Pool();  // lives until exit; workers may outlive main
    return *p;
  }

  void submit(std::function<void()> fn) {
    std::unique_lock<std::mutex> lk(mu_);
    // Every pending task needs a waiting worker of its own, else a new one.
    // The thread is started before the task is queued, so a start that
    // fails throws with nothing queued: the caller may then run the task
    // itself without it ever running twice.
    if (failStarts_.load(std::memory_order_relaxed)) {
      throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again),
                              "cannot start a worker thread");
    }
    if (idle_ < tasks_.size() + 1) {
      std::thread([this] { work(); }).detach();  // waits for mu_ before it looks at tasks_
      ++workers_;
    }
    tasks_.push_back(std::move(fn));
    lk.unlock();
    cv_.notify_one();
  }

  static inline std::atomic<bool> failStarts_{false};

  std::size_t size() {
    std::lock_guard<std::mutex> lk(mu_);
    return workers_;
  }

 private:
  void work() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      if (!tasks_.empty()) {
        auto fn = std::move(tasks_.front());
        tasks_.pop_front();
        lk.unlock();
        run(fn);
        fn = nullptr;
        lk.lock();
        continue;
      }
      ++idle_;
      cv_.wait_for(lk, std::chrono::seconds(60), [&] { return !tasks_.empty(); });
      --idle_;
      if (tasks_.empty()) {
        --workers_;
        return;
      }
    }
  }

  static void run(std::function<void()>& fn) {
    try {
      fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "worker task threw: %s\n", e.what());
    } catch (...) {
      std::fprintf(stderr, "worker task threw an unknown exception\n");
    }
  }

  // Guards tasks_, idle_ and workers_.
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> tasks_;
  std::size_t idle_ = 0;
  std::size_t workers_ = 0;
};

}  // namespace

void spawn(std::function<void()> fn) { Pool::instance().submit(std::move(fn)); }
std::size_t poolSize() { return Pool::instance().size(); }
void failThreadStartsForTest(bool fail) { Pool::failStarts_.store(fail); }

}  // namespace zz::base
