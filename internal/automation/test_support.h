#pragma once
// Helpers for the tests of this folder: a captured logger, a recorder that
// workers append to and tests wait on, and a gate that holds a job.

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "internal/applog/applog.h"

namespace zz::automation::testing {

using namespace std::chrono_literals;

// How long a test waits in real time for a worker before it fails.
inline constexpr auto kRealWait = 10s;

// A logger at debug level writing into a temporary file.
class LogCapture {
 public:
  LogCapture() {
    std::FILE* f = std::tmpfile();
    log =
        std::shared_ptr<applog::Logger>(new applog::Logger({fileno(f)}, applog::Level::kDebug), [f](applog::Logger* l) {
          delete l;
          std::fclose(f);
        });
    fd_ = fileno(f);
  }

  std::string Text() const {
    std::string out;
    char buf[4096];
    off_t at = 0;
    for (ssize_t n; (n = ::pread(fd_, buf, sizeof buf, at)) > 0; at += n) out.append(buf, n);
    return out;
  }

  // True when a line with this level, message and these attributes, in
  // this order and nothing after them, was written.
  bool Has(applog::Level level, std::string_view msg, std::vector<applog::Attr> attrs = {}) const {
    std::string line = applog::FormatLine(SysTime{}, level, msg, attrs);
    line = line.substr(line.find(" level=")) + "\n";
    return Text().find(line) != std::string::npos;
  }

  // Waits (in real time) for such a line.
  bool WaitFor(applog::Level level, std::string_view msg, std::vector<applog::Attr> attrs = {}) const {
    const auto until = std::chrono::steady_clock::now() + kRealWait;
    while (!Has(level, msg, attrs)) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
    return true;
  }

  std::shared_ptr<applog::Logger> log;

 private:
  int fd_;
};

// Items appended by workers, in order.
class Recorder {
 public:
  void Add(std::string item) {
    {
      std::lock_guard<std::mutex> lk(mu_);
      items_.push_back(std::move(item));
    }
    cv_.notify_all();
  }
  void Clear() {
    std::lock_guard<std::mutex> lk(mu_);
    items_.clear();
  }
  std::vector<std::string> Items() const {
    std::lock_guard<std::mutex> lk(mu_);
    return items_;
  }
  // Waits until `item` was added; false after kRealWait.
  bool WaitFor(const std::string& item) const {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, kRealWait, [&] {
      for (const auto& i : items_)
        if (i == item) return true;
      return false;
    });
  }
  bool WaitForCount(std::size_t n) const {
    std::unique_lock<std::mutex> lk(mu_);
    return cv_.wait_for(lk, kRealWait, [&] { return items_.size() >= n; });
  }

 private:
  // Guards items_. A leaf lock.
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::string> items_;
};

// Holds whoever waits on it until it is opened.
class Gate {
 public:
  void Open() {
    {
      std::lock_guard<std::mutex> lk(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return open_; });
  }

 private:
  // Guards open_. A leaf lock.
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace zz::automation::testing
