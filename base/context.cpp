#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <queue>
#include <thread>
#include <vector>

namespace zz::base {

namespace {
enum class Reason { kNone, kCanceled, kDeadline };
}

struct Context::State : std::enable_shared_from_this<Context::State> {
  // Guards everything below. Leaf lock: callbacks run outside it.
  std::mutex mu;
  std::condition_variable cv;
  Reason reason = Reason::kNone;
  std::optional<Clock::time_point> deadline;
  std::map<std::uint64_t, std::function<void()>> callbacks;
  std::uint64_t nextId = 1;
  std::uint64_t running = 0;  // id of the callback running now, or 0
  std::thread::id runningThread;
  std::condition_variable runningCv;
  DoneCallback parentLink;  // keeps this state registered with its parent
  bool neverEnds = false;   // the root: callbacks would never run, so none are kept

  // Runs the callbacks one at a time, each taken out of the map just before
  // it runs: a DoneCallback destroyed meanwhile either still finds its entry
  // (and it never runs) or finds it running and waits.
  void end(Reason r) {
    {
      std::lock_guard<std::mutex> lk(mu);
      if (reason != Reason::kNone) return;
      reason = r;
    }
    cv.notify_all();
    for (;;) {
      std::function<void()> fn;
      {
        std::lock_guard<std::mutex> lk(mu);
        if (callbacks.empty()) break;
        auto it = callbacks.begin();
        running = it->first;
        runningThread = std::this_thread::get_id();
        fn = std::move(it->second);
        callbacks.erase(it);
      }
      fn();
      {
        std::lock_guard<std::mutex> lk(mu);
        running = 0;
      }
      runningCv.notify_all();
    }
  }

  Reason current() {
    std::lock_guard<std::mutex> lk(mu);
    return reason;
  }
};

namespace {

// One thread fires deadlines, so that callbacks run when a deadline passes
// even while nobody polls the context.
class DeadlineTimer {
 public:
  static DeadlineTimer& instance() {
    static DeadlineTimer* t = new DeadlineTimer();  // lives until exit
    return *t;
  }
  void add(Clock::time_point when, std::weak_ptr<Context::State> s) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      q_.push(Item{when, std::move(s)});
    }
    cv_.notify_one();
  }

 private:
  struct Item {
    Clock::time_point when;
    std::weak_ptr<Context::State> state;
    bool operator>(const Item& o) const { return when > o.when; }
  };
  DeadlineTimer() {
    std::thread([this] { loop(); }).detach();
  }
  void loop() {
    std::unique_lock<std::mutex> lk(mu_);
    for (;;) {
      if (q_.empty()) {
        cv_.wait(lk);
        continue;
      }
      auto when = q_.top().when;
      if (Clock::now() < when) {
        cv_.wait_until(lk, when);
        continue;
      }
      auto s = q_.top().state.lock();
      q_.pop();
      if (!s) continue;
      lk.unlock();
      s->end(Reason::kDeadline);
      lk.lock();
    }
  }
  // Guards q_.
  std::mutex mu_;
  std::condition_variable cv_;
  std::priority_queue<Item, std::vector<Item>, std::greater<Item>> q_;
};

std::optional<Error> errFor(Reason r) {
  switch (r) {
    case Reason::kNone: return std::nullopt;
    case Reason::kCanceled: return Error(ErrCanceled);
    case Reason::kDeadline: return Error(ErrDeadlineExceeded);
  }
  return std::nullopt;
}

}  // namespace

void CancelFunc::operator()() const {
  if (state_) static_cast<Context::State*>(state_.get())->end(Reason::kCanceled);
}

DoneCallback::DoneCallback(DoneCallback&& o) noexcept : state_(std::move(o.state_)), id_(o.id_) { o.id_ = 0; }

DoneCallback& DoneCallback::operator=(DoneCallback&& o) noexcept {
  if (this != &o) {
    DoneCallback tmp(std::move(*this));
    state_ = std::move(o.state_);
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

DoneCallback::~DoneCallback() {
  if (!state_ || id_ == 0) return;
  auto* s = static_cast<Context::State*>(state_.get());
  std::unique_lock<std::mutex> lk(s->mu);
  if (s->callbacks.erase(id_) > 0) return;
  // Already taken by end(): wait until it has run, unless we are inside it.
  if (s->running == id_ && s->runningThread == std::this_thread::get_id()) return;
  s->runningCv.wait(lk, [&] { return s->running != id_; });
}

Context Context::Background() {
  static const std::shared_ptr<State> root = [] {
    auto s = std::make_shared<State>();
    s->neverEnds = true;
    return s;
  }();
  return Context(root);
}

std::pair<Context, CancelFunc> Context::derive(const Context& parent, std::optional<Clock::time_point> deadline) {
  auto s = std::make_shared<State>();
  auto pd = parent.Deadline();
  if (pd && (!deadline || *pd < *deadline)) deadline = pd;
  s->deadline = deadline;
  std::weak_ptr<State> weak = s;
  // The parent outlives this callback: the link unregisters when `s` dies.
  s->parentLink = parent.OnDone([weak, p = parent.s_.get()] {
    if (auto c = weak.lock()) c->end(p->current());
  });
  if (deadline) {
    if (Clock::now() >= *deadline) {
      s->end(Reason::kDeadline);
    } else {
      DeadlineTimer::instance().add(*deadline, s);
    }
  }
  return {Context(s), CancelFunc(s)};
}

std::pair<Context, CancelFunc> Context::WithCancel(const Context& parent) { return derive(parent, std::nullopt); }

std::pair<Context, CancelFunc> Context::WithTimeout(const Context& parent, Clock::duration d) {
  return derive(parent, Clock::now() + d);
}

std::pair<Context, CancelFunc> Context::WithDeadline(const Context& parent, Clock::time_point t) {
  return derive(parent, t);
}

bool Context::Done() const { return Err().has_value(); }

std::optional<Error> Context::Err() const {
  Reason r;
  std::optional<Clock::time_point> dl;
  {
    std::lock_guard<std::mutex> lk(s_->mu);
    r = s_->reason;
    dl = s_->deadline;
  }
  if (r == Reason::kNone && dl && Clock::now() >= *dl) {
    s_->end(Reason::kDeadline);
    r = s_->current();
  }
  return errFor(r);
}

Result<> Context::Check() const {
  if (auto e = Err()) return *e;
  return {};
}

std::optional<Clock::time_point> Context::Deadline() const {
  std::lock_guard<std::mutex> lk(s_->mu);
  return s_->deadline;
}

Result<> Context::SleepFor(Clock::duration d) const { return SleepUntil(Clock::now() + d); }

Result<> Context::SleepUntil(Clock::time_point t) const {
  {
    std::unique_lock<std::mutex> lk(s_->mu);
    auto until = t;
    if (s_->deadline && *s_->deadline < until) until = *s_->deadline;
    s_->cv.wait_until(lk, until, [&] { return s_->reason != Reason::kNone; });
  }
  return Check();
}

DoneCallback Context::OnDone(std::function<void()> fn) const {
  DoneCallback cb;
  if (s_->neverEnds) return cb;  // no lock shared by every waiter of the process
  {
    std::lock_guard<std::mutex> lk(s_->mu);
    if (s_->reason == Reason::kNone) {
      cb.state_ = s_;
      cb.id_ = s_->nextId++;
      s_->callbacks.emplace(cb.id_, std::move(fn));
      return cb;
    }
  }
  fn();
  return cb;
}

}  // namespace zz::base
