#pragma once
// Test modules, a capturing logger and small fakes shared by the tests.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zividiv/manager.h"

namespace zz::zividiv::testing {

// Records calls in the order they happen, from any thread.
class Journal {
 public:
  void add(std::string s) {
    std::lock_guard<std::mutex> lk(mu_);
    calls_.push_back(std::move(s));
  }
  std::vector<std::string> calls() const {
    std::lock_guard<std::mutex> lk(mu_);
    return calls_;
  }

 private:
  mutable std::mutex mu_;  // guards calls_; leaf
  std::vector<std::string> calls_;
};

using InitFn = std::function<zz::base::Result<>(const zz::base::Context&, Registry&)>;
using StepFn = std::function<zz::base::Result<>(const zz::base::Context&)>;

// A module with only Init.
class PlainModule : public Module {
 public:
  PlainModule(std::string name, std::vector<std::string> deps, std::shared_ptr<Journal> j, InitFn init = {})
      : name_(std::move(name)), deps_(std::move(deps)), journal_(std::move(j)), init_(std::move(init)) {}
  std::vector<std::string> DependsOn() const override { return deps_; }
  zz::base::Result<> Init(const zz::base::Context& ctx, Registry& r) override {
    if (journal_) journal_->add("init:" + name_);
    return init_ ? init_(ctx, r) : zz::base::Result<>{};
  }
  std::string Name() const override { return name_; }

 protected:
  std::string name_;
  std::vector<std::string> deps_;
  std::shared_ptr<Journal> journal_;
  InitFn init_;
};

// A module with Init, Start and Stop.
class FullModule : public PlainModule, public Starter, public Stopper {
 public:
  FullModule(std::string name, std::vector<std::string> deps, std::shared_ptr<Journal> j, InitFn init = {},
             StepFn start = {}, StepFn stop = {})
      : PlainModule(std::move(name), std::move(deps), std::move(j), std::move(init)),
        start_(std::move(start)),
        stop_(std::move(stop)) {}
  zz::base::Result<> Start(const zz::base::Context& ctx) override {
    if (journal_) journal_->add("start:" + name_);
    return start_ ? start_(ctx) : zz::base::Result<>{};
  }
  zz::base::Result<> Stop(const zz::base::Context& ctx) override {
    if (journal_) journal_->add("stop:" + name_);
    return stop_ ? stop_(ctx) : zz::base::Result<>{};
  }

 private:
  StepFn start_;
  StepFn stop_;
};

// A logger at the given level whose lines (with a fixed time) are kept.
class LogCapture {
 public:
  explicit LogCapture(LogLevel level = LogLevel::kInfo)
      : logger_(
            level, [this](std::string_view line) { add(std::string(line)); },
            [] { return std::chrono::system_clock::time_point(std::chrono::seconds(1767323045)); }) {}
  Logger logger() const { return logger_; }
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lk(mu_);
    return lines_;
  }

 private:
  void add(std::string line) {
    std::lock_guard<std::mutex> lk(mu_);
    lines_.push_back(std::move(line));
  }
  mutable std::mutex mu_;  // guards lines_; leaf
  std::vector<std::string> lines_;
  Logger logger_;
};

// An event bus that counts Close calls and can fail them.
class CountingBus : public EventBus {
 public:
  explicit CountingBus(std::optional<zz::base::Error> closeErr = std::nullopt) : closeErr_(std::move(closeErr)) {}
  zz::base::Result<> Close(const zz::base::Context&) override {
    closes.fetch_add(1);
    if (closeErr_) return *closeErr_;
    return {};
  }
  zz::base::Result<> Publish(const zz::base::Context&, std::string_view, std::string_view) override { return {}; }
  zz::base::Result<> Subscribe(const zz::base::Context&, std::string_view, EventHandler) override { return {}; }
  std::atomic<int> closes{0};

 private:
  std::optional<zz::base::Error> closeErr_;
};

// A gate a task can wait on, released by the test.
class Gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return open_; });
  }

 private:
  std::mutex mu_;  // guards open_; leaf
  std::condition_variable cv_;
  bool open_ = false;
};

// A manager that logs nowhere unless an option gives it a logger.
inline std::unique_ptr<Manager> newManager(std::vector<Option> opts = {}) {
  opts.insert(opts.begin(), WithLogger(Logger(LogLevel::kError, [](std::string_view) {})));
  auto m = NewManager(std::move(opts));
  if (!m) throw std::runtime_error(m.error().Message());
  return std::move(*m);
}

}  // namespace zz::zividiv::testing
