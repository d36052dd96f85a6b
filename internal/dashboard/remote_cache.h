#pragma once
// The process-wide cache of what outside services answered dashboards
// (Google Tasks, Calendar and Sheets, Apple Reminders, approved web
// sources), so that the resolves that follow every edit and change
// notification cost no request. Nothing expires; it lives until cleared.

#include <any>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"

namespace zz::dashboard {

class dashboardRemoteCache {
 public:
  // A copy of the value under the key when it holds a T.
  template <class T>
  std::optional<T> get(const std::string& key) const {
    std::lock_guard lk(mu_);
    auto it = values_.find(key);
    if (it == values_.end()) return std::nullopt;
    if (const T* v = std::any_cast<T>(&it->second)) return *v;
    return std::nullopt;
  }

  // Stores the value unless the cache was cleared after `epoch` was read:
  // an answer that was under way during a clear (a sign-out, a vault
  // switch) never reaches a later resolve. True when stored.
  template <class T>
  bool set(const std::string& key, T value, std::uint64_t epoch) {
    std::lock_guard lk(mu_);
    if (epoch != epoch_) return false;
    values_[key] = std::move(value);
    return true;
  }

  // The epoch a read starts under.
  std::uint64_t epoch() const {
    std::lock_guard lk(mu_);
    return epoch_;
  }

  // After it returns no value stored before is returned by get, and no
  // read begun before it is stored. Never fails.
  void clear() {
    std::unordered_map<std::string, std::any> old;
    {
      std::lock_guard lk(mu_);
      old.swap(values_);
      ++epoch_;
    }
  }

 private:
  // Guards values_ and epoch_; held for one map operation only, never
  // across a service call. The last lock of the order.
  mutable std::mutex mu_;
  std::unordered_map<std::string, std::any> values_;
  std::uint64_t epoch_ = 0;
};

// The cache rule of the service adapters: a resolve for a change notice
// ("fs_event") takes a cached answer; every other reason reads the
// service, and a successful answer replaces the cached one. A failed read
// stores nothing. Lists come back as copies; a web body as the shared,
// read-only bytes.
template <class T>
Result<T> readThroughCache(dashboardRemoteCache& cache, std::string_view reason, const std::string& key,
                           const std::function<Result<T>()>& read) {
  if (reason == "fs_event") {
    if (auto cached = cache.get<T>(key)) return std::move(*cached);
  }
  const std::uint64_t epoch = cache.epoch();
  Result<T> answer = read();
  if (answer) cache.set(key, *answer, epoch);
  return answer;
}

// The keys of the cached answers.
std::string googleTasksCacheKey(std::string_view list);
std::string googleCalendarCacheKey(std::string_view calendar, std::chrono::system_clock::time_point start,
                                   std::chrono::system_clock::time_point end);
std::string googleSheetsCacheKey(std::string_view spreadsheetID, std::string_view sheet, std::string_view range);
std::string appleRemindersCacheKey(std::string_view list);
std::string webCacheKey(std::string_view vaultRoot, std::uint64_t approvalsGeneration, std::string_view notePath,
                        std::string_view url, const std::vector<std::string>& allowHosts);

// A web body as the cache holds it.
using WebBody = std::shared_ptr<const std::string>;

}  // namespace zz::dashboard
