#pragma once
// Tells the UI which paths of the open vault changed, whoever changed them.
// The change handler hands over every path once it has handled it; paths
// gather for a short while and leave together as one "vault-changed" event,
// so a burst of writes (a sync tool, a checkout) is one event, not thousands.

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "internal/automation/clock.h"

namespace zz::app {

namespace fs = std::filesystem;

class ChangeFeed : public std::enable_shared_from_this<ChangeFeed> {
 public:
  // At most this many distinct paths per event; past it the event names the
  // vault folder alone, which stands for "anything in it may have changed".
  static constexpr std::size_t kMaxPaths = 1000;

  // `send` gets the paths of one event, sorted; it must not block. `delay`
  // runs from the first path of a batch, so a steady stream of changes still
  // gets an event per `delay`.
  ChangeFeed(std::shared_ptr<automation::TimerService> timers, std::chrono::milliseconds delay,
             std::function<void(std::vector<std::string>)> send);

  // A changed path of the vault `vault` (from any thread).
  void add(const fs::path& vault, const fs::path& path);

 private:
  void flush();

  const std::shared_ptr<automation::TimerService> timers_;
  const std::chrono::milliseconds delay_;
  const std::function<void(std::vector<std::string>)> send_;
  // Guards everything below; a leaf lock, released before send_ runs.
  std::mutex mu_;
  std::set<std::string> paths_;
  fs::path vault_;
  bool overflow_ = false;
  bool scheduled_ = false;
};

}  // namespace zz::app
