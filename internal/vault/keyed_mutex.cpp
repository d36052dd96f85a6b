/*
 * Keeps one mutex per key in a map: Lock counts itself into the key's entry before waiting on it,
 * and the returned handle leads back to release, which unlocks and drops the count.
 */
#include "internal/vault/keyed_mutex.h"

namespace zz::vault {

keyedMutex::Unlock& keyedMutex::Unlock::operator=(Unlock&& o) noexcept {
  if (this != &o) {
    (*this)();
    owner_ = o.owner_;
    key_ = std::move(o.key_);
    entry_ = o.entry_;
    o.owner_ = nullptr;
  }
  return *this;
}

void keyedMutex::Unlock::operator()() {
  if (owner_ == nullptr) return;
  keyedMutex* owner = owner_;
  // Cleared before the release, so a second call stops at the check above.
  owner_ = nullptr;
  owner->release(key_, entry_);
}

keyedMutex::Unlock keyedMutex::Lock(std::string_view key) {
  std::string k(key);
  Entry* e = nullptr;
  {
    std::lock_guard<std::mutex> lk(mu_);
    auto& slot = locks_[k];
    if (!slot) slot = std::make_unique<Entry>();
    e = slot.get();
    // Counted before waiting: with a holder and a waiter the count is 2, so the holder's release
    // leaves 1 and the entry stays.
    ++e->refCount;
  }
  // The entry cannot vanish while our count is in it.
  e->mu.lock();
  return Unlock(this, std::move(k), e);
}

void keyedMutex::release(const std::string& key, Entry* e) {
  // Unlocked first, because the erase below may destroy this mutex.
  e->mu.unlock();
  std::lock_guard<std::mutex> lk(mu_);
  if (--e->refCount == 0) locks_.erase(key);
}

std::size_t keyedMutex::size() const {
  std::lock_guard<std::mutex> lk(mu_);
  return locks_.size();
}

}  // namespace zz::vault
