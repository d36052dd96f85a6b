#pragma once
// Turns a burst of signals about one key (a note's path) into one unit of
// work once the key has been quiet for a fixed time. Each key has its own
// debounce timer; expired keys go to a bounded queue served by workers.

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/context.h"
#include "internal/applog/applog.h"
#include "internal/automation/clock.h"

namespace zz::automation {

// What the watch queue stands on; empty members mean the system's timers
// and the process logger.
struct WatchQueueOptions {
  std::shared_ptr<TimerService> timers;
  std::shared_ptr<applog::Logger> log;
};

class WatchQueue {
 public:
  using Process = std::function<void(const Context& ctx, const std::string& key)>;
  using DropCallback = std::function<void(const std::string& key)>;

  // Starts the workers at once. A worker count of 0 or less means 1; a queue
  // size of 0 or less means 16.
  WatchQueue(int workers, int queueSize, Duration quiet, Process process, WatchQueueOptions options = {});
  // Stops every timer, cancels the context and closes the queue without
  // waiting; call Stop first to wait for the workers.
  ~WatchQueue();
  WatchQueue(const WatchQueue&) = delete;
  WatchQueue& operator=(const WatchQueue&) = delete;

  // Set by the owner right after construction. Called with the queue's lock
  // held for a key whose quiet time ended while the queue was full: it must
  // not call back into this queue. The key is not retried.
  void OnDrop(DropCallback callback);

  // (Re)starts the key's quiet time. Ignored after Stop.
  void Enqueue(std::string_view key);
  // Stops the timers, cancels the context and closes the queue; keys still
  // queued are processed with the cancelled context. Waits up to 5 s for the
  // workers; true when they all finished in time, now or at an earlier Stop.
  bool Stop();

  struct State;

 private:
  std::shared_ptr<State> s_;
};

std::unique_ptr<WatchQueue> NewWatchQueue(int workers, int queueSize, Duration quiet, WatchQueue::Process process,
                                          WatchQueueOptions options = {});

}  // namespace zz::automation
