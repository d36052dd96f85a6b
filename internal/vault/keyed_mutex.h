#pragma once
// A lock per text key whose entries exist only while someone holds or waits
// for them. The file service keys it by canonical path, the note history by
// folder.

#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace zz::vault {

class keyedMutex {
  struct Entry;

 public:
  // The unlock operation Lock hands back. Calling it releases the key; a
  // handle that goes out of scope unreleased releases it then, so the key is
  // released exactly once on every way out.
  class Unlock {
   public:
    Unlock() = default;
    Unlock(Unlock&& o) noexcept : owner_(o.owner_), key_(std::move(o.key_)), entry_(o.entry_) { o.owner_ = nullptr; }
    Unlock& operator=(Unlock&& o) noexcept;
    Unlock(const Unlock&) = delete;
    Unlock& operator=(const Unlock&) = delete;
    ~Unlock() { (*this)(); }

    // Releases the key; later calls do nothing.
    void operator()();

   private:
    friend class keyedMutex;
    Unlock(keyedMutex* owner, std::string key, Entry* entry) : owner_(owner), key_(std::move(key)), entry_(entry) {}
    keyedMutex* owner_ = nullptr;
    std::string key_;
    Entry* entry_ = nullptr;
  };

  keyedMutex() = default;
  keyedMutex(const keyedMutex&) = delete;
  keyedMutex& operator=(const keyedMutex&) = delete;

  // Waits for and takes the key's lock. Keys compare as exact texts; locks of
  // different keys never wait for each other.
  [[nodiscard]] Unlock Lock(std::string_view key);

  // Entries alive now (held or waited for), for tests.
  std::size_t size() const;

 private:
  struct Entry {
    std::mutex mu;             // the key's own lock
    std::size_t refCount = 0;  // holders and waiters; guarded by keyedMutex::mu_
  };
  void release(const std::string& key, Entry* e);

  // Guards locks_ and every refCount. Held only for map updates, never while
  // waiting for an entry's lock, so it comes after every key lock in the
  // lock order.
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::unique_ptr<Entry>> locks_;
};

}  // namespace zz::vault
