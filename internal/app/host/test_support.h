#pragma once
// Test support for the application's families: what a test gives the host
// in place of the window.

#include <algorithm>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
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

}  // namespace zz::app::testing
