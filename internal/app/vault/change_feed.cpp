/*
 * Gathers changed paths in a set, which drops duplicates and sorts them, and sends them as one
 * batch when a timer fires.
 */
#include "internal/app/vault/change_feed.h"

namespace zz::app {

ChangeFeed::ChangeFeed(std::shared_ptr<automation::TimerService> timers, std::chrono::milliseconds delay,
                       std::function<void(std::vector<std::string>)> send)
    : timers_(std::move(timers)), delay_(delay), send_(std::move(send)) {}

void ChangeFeed::add(const fs::path& vault, const fs::path& path) {
  std::lock_guard lk(mu_);
  // A batch belongs to one vault: what an earlier vault's watcher still
  // reports after a switch starts no mixed event.
  if (vault != vault_) {
    paths_.clear();
    overflow_ = false;
    vault_ = vault;
  }
  if (!overflow_) {
    paths_.insert(path.string());
    // The 1000th path still fits; the 1001st empties the set, and later paths are ignored until
    // the flush.
    if (paths_.size() > kMaxPaths) {
      paths_.clear();
      overflow_ = true;
    }
  }
  // A pending timer is kept, even across a vault switch.
  if (scheduled_) return;
  scheduled_ = true;
  // Called with mu_ held, so the timer must not run the callback inside this call: flush() takes
  // the same lock. The weak pointer lets a pending timer outlive the feed harmlessly.
  timers_->AfterFunc(delay_, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->flush();
  });
}

void ChangeFeed::flush() {
  std::vector<std::string> out;
  {
    std::lock_guard lk(mu_);
    // Cleared under the lock that empties the batch, so a path added afterwards starts a new timer
    // and is not stranded.
    scheduled_ = false;
    if (overflow_) {
      out.push_back(vault_.string());
    } else {
      out.assign(paths_.begin(), paths_.end());
    }
    paths_.clear();
    overflow_ = false;
  }
  if (!out.empty()) send_(std::move(out));
}

}  // namespace zz::app
