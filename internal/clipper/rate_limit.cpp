/*
 * Keeps, for each key, the times of its admitted calls within a sliding window, and answers a call
 * over the limit with the seconds to wait.
 */
#include "internal/clipper/rate_limit.h"

#include <algorithm>

namespace zz::clipper {

RateLimiter::RateLimiter(Clock now, int limit, std::chrono::seconds window)
    : now_(std::move(now)), limit_(limit), window_(window) {}

std::optional<long long> RateLimiter::Check(const std::string& key) {
  std::lock_guard lock(mu_);
  const SysTime t = now_();
  const SysTime cutoff = t - window_;
  auto& times = times_[key];
  times.erase(times.begin(), std::find_if(times.begin(), times.end(), [&](SysTime x) { return x > cutoff; }));
  // A refused call is not recorded, so retrying never lengthens the wait; 0.4 s left truncates to
  // 0 and is raised to 1.
  if (static_cast<int>(times.size()) >= limit_) {
    const auto wait = std::chrono::duration_cast<std::chrono::seconds>(times.front() + window_ - t).count();
    return std::max<long long>(1, wait);
  }
  times.push_back(t);
  return std::nullopt;
}

}  // namespace zz::clipper
