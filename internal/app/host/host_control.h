#pragma once
// HostControl: the application's own steps of start-up and shut-down, kept
// apart from Host so that a feature, which sees only Host, cannot take them.
// App holds one; a test that plays the application takes them through one.

#include "base/context.h"
#include "internal/app/host/host.h"

namespace zz::app {

class HostControl {
 public:
  explicit HostControl(Host& host) : host_(host) {}

  // Keeps the window's context and makes the background context, a child
  // of it.
  void begin(const Context& window) { host_.begin(window); }
  // Set once start-up has returned: dialogs, events and quitting work.
  void markReady() { host_.markReady(); }
  // Builds the application's one scheduler; jobs register on it after this.
  void startScheduler() { host_.startScheduler(); }
  // Waits at most 5 s for running jobs.
  void stopScheduler() { host_.stopScheduler(); }
  // Cancels the background context first of all at shut-down.
  void cancelBackground() { host_.cancelBackground(); }
  // Waits for the pollers, at most the timings' cap; logs when they did not
  // all stop.
  void waitForPollers() { host_.waitForPollers(); }

 private:
  Host& host_;
};

}  // namespace zz::app
