#pragma once
// Test support for the application's families: what a test gives the host
// in place of the window.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "internal/applog/applog.h"
#include "platform/webview.h"

namespace zz::app::testing {

// Records every event the host sends to the UI.
class RecordingEvents : public platform::EventSink {
 public:
  void Emit(std::string name, Json args) override {
    std::lock_guard lk(mu_);
    got_.emplace_back(std::move(name), std::move(args));
  }
  // "<name> <payload list>" of every event, in order.
  std::vector<std::string> lines() const {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& [name, args] : got_) out.push_back(name + " " + DumpJson(args));
    return out;
  }
  // The names of every event, in order.
  std::vector<std::string> names() const {
    std::lock_guard lk(mu_);
    std::vector<std::string> out;
    for (const auto& e : got_) out.push_back(e.first);
    return out;
  }
  // The events of that name with their first payload value, in order.
  std::vector<std::pair<std::string, Json>> named(std::string_view name) const {
    std::lock_guard lk(mu_);
    std::vector<std::pair<std::string, Json>> out;
    for (const auto& [n, args] : got_) {
      if (n == name) out.emplace_back(n, args.empty() ? Json() : args[0]);
    }
    return out;
  }
  std::size_t count(std::string_view name) const { return named(name).size(); }

 private:
  mutable std::mutex mu_;  // guards got_; leaf lock
  std::vector<std::pair<std::string, Json>> got_;
};

// The window's full-screen state, remembered.
class FakeWindow : public platform::WindowControl {
 public:
  void Fullscreen() override { full_ = true; }
  void Unfullscreen() override { full_ = false; }
  bool IsFullscreen() const override { return full_; }

 private:
  bool full_ = false;
};

// A log the test reads back: hand `logger` to the host.
class LogCapture {
 public:
  explicit LogCapture(std::filesystem::path path)
      : path_(std::move(path)), fd_(::open(path_.c_str(), O_CREAT | O_WRONLY | O_APPEND | O_CLOEXEC, 0600)) {
    logger = std::make_shared<applog::Logger>(std::vector<int>{fd_});
  }
  ~LogCapture() { ::close(fd_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;
  std::string text() const {
    std::ifstream f(path_);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  std::shared_ptr<applog::Logger> logger;

 private:
  std::filesystem::path path_;
  int fd_;
};

}  // namespace zz::app::testing
