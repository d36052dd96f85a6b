#include "internal/automation/clock.h"

#include <condition_variable>
#include <thread>
#include <unordered_map>

namespace zz::automation {

namespace {

class SystemClockImpl final : public Clock {
 public:
  SysTime Now() const override { return std::chrono::system_clock::now(); }
};

class SystemTimerService final : public TimerService {
 public:
  SystemTimerService() {
    std::thread([this] { loop(); }).detach();
  }

  TimerId AfterFunc(Duration d, std::function<void()> fn) override {
    if (d < Duration::zero()) d = Duration::zero();
    const auto at = std::chrono::steady_clock::now() + d;
    bool first;
    TimerId id;
    {
      std::lock_guard<std::mutex> lk(mu_);
      id = nextId_++;
      Key key{at, id};
      due_.emplace(key, std::move(fn));
      byId_.emplace(id, key);
      first = due_.begin()->first == key;
    }
    // Only a new earliest timer changes how long the loop must sleep.
    if (first) wake_.notify_one();
    return id;
  }

  bool StopTimer(TimerId id) override {
    std::lock_guard<std::mutex> lk(mu_);
    auto it = byId_.find(id);
    if (it == byId_.end()) return false;
    due_.erase(it->second);
    byId_.erase(it);
    return true;
  }

 private:
  using Key = std::pair<std::chrono::steady_clock::time_point, TimerId>;

  void loop() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      if (due_.empty()) {
        wake_.wait(lk);
        continue;
      }
      auto first = due_.begin();
      if (first->first.first > std::chrono::steady_clock::now()) {
        // A copy: wait_until reads its deadline again after waking, and the
        // entry may have been stopped (erased) meanwhile.
        const auto at = first->first.first;
        wake_.wait_until(lk, at);
        continue;
      }
      std::function<void()> fn = std::move(first->second);
      byId_.erase(first->first.second);
      due_.erase(first);
      lk.unlock();
      try {
        fn();
      } catch (...) {
        // A callback's fault must not stop every other timer of the process.
      }
      fn = nullptr;  // release what the callback captured before relocking
      lk.lock();
    }
  }

  // Guards nextId_, due_ and byId_. Taken after the locks of the scheduler and
  // the watch queue (they start and stop timers while holding theirs); never
  // held while a callback runs.
  std::mutex mu_;
  std::condition_variable wake_;
  TimerId nextId_ = 1;
  std::map<Key, std::function<void()>> due_;
  std::unordered_map<TimerId, Key> byId_;
};

}  // namespace

std::shared_ptr<Clock> SystemClock() {
  static const auto* clock = new std::shared_ptr<Clock>(std::make_shared<SystemClockImpl>());
  return *clock;
}

std::shared_ptr<TimerService> SystemTimers() {
  // Lives until the process exits: its thread is detached and never joined.
  static const auto* timers = new std::shared_ptr<TimerService>(std::make_shared<SystemTimerService>());
  return *timers;
}

ManualClock::ManualClock(SysTime start) : now_(start) {}

SysTime ManualClock::Now() const {
  std::lock_guard<std::mutex> lk(mu_);
  return now_;
}

TimerService::TimerId ManualClock::AfterFunc(Duration d, std::function<void()> fn) {
  std::lock_guard<std::mutex> lk(mu_);
  requested_.push_back(d);
  if (d < Duration::zero()) d = Duration::zero();
  TimerId id = nextId_++;
  SysTime at = now_ + std::chrono::duration_cast<SysTime::duration>(d);
  due_.emplace(Key{at, id}, std::move(fn));
  byId_.emplace(id, at);
  return id;
}

bool ManualClock::StopTimer(TimerId id) {
  std::lock_guard<std::mutex> lk(mu_);
  auto it = byId_.find(id);
  if (it == byId_.end()) return false;
  due_.erase(Key{it->second, id});
  byId_.erase(it);
  return true;
}

void ManualClock::Advance(Duration d) {
  std::unique_lock<std::mutex> lk(mu_);
  const SysTime target = now_ + std::chrono::duration_cast<SysTime::duration>(d);
  for (;;) {
    auto first = due_.begin();
    if (first == due_.end() || first->first.first > target) break;
    if (first->first.first > now_) now_ = first->first.first;
    std::function<void()> fn = std::move(first->second);
    byId_.erase(first->first.second);
    due_.erase(first);
    lk.unlock();
    fn();
    fn = nullptr;
    lk.lock();
  }
  if (target > now_) now_ = target;
}

void ManualClock::JumpAhead(Duration d) {
  std::lock_guard<std::mutex> lk(mu_);
  now_ += std::chrono::duration_cast<SysTime::duration>(d);
}

std::size_t ManualClock::Pending() const {
  std::lock_guard<std::mutex> lk(mu_);
  return due_.size();
}

std::vector<Duration> ManualClock::Requested() const {
  std::lock_guard<std::mutex> lk(mu_);
  return requested_;
}

}  // namespace zz::automation
