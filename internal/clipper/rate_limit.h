#pragma once
// The clip rate limit: at most `limit` accepted requests per key in any
// sliding window. Memory only; it lives as long as its owner.

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/timefmt.h"

namespace zz::clipper {

class RateLimiter {
 public:
  using Clock = std::function<SysTime()>;
  RateLimiter(Clock now, int limit = 10, std::chrono::seconds window = std::chrono::seconds(60));
  // None when the request is accepted (and recorded); otherwise the whole
  // seconds to wait, at least 1. A refused request is not recorded.
  std::optional<long long> Check(const std::string& key);

 private:
  Clock now_;
  int limit_;
  std::chrono::seconds window_;
  std::mutex mu_;  // guards times_; a leaf lock
  std::map<std::string, std::vector<SysTime>> times_;  // oldest first
};

}  // namespace zz::clipper
