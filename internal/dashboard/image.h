#pragma once
// Images of dashboard image widgets: the check of the path a widget
// names, the content sniffer that accepts PNG, JPEG, GIF and WebP, the
// read of an open file, and the process-wide cache of data URLs keyed by
// content, so that a refresh does not encode the same picture again.

#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.h"
#include "internal/dashboard/records.h"

namespace zz::dashboard {

inline constexpr std::size_t kMaxImageBytes = 5 * 1024 * 1024;
inline constexpr std::size_t kImageCacheBudget = 32 * 1024 * 1024;

// The image type the bytes begin with ("image/png", "image/jpeg",
// "image/gif", "image/webp"), decided by the bytes alone; empty for any
// other content.
std::string_view sniffImageType(std::string_view bytes);

// The path as written and its percent-decoded form must each be relative,
// inside its folder and plain: not empty, no backslash or NUL, no leading
// "/", no drive letter, no ".." segment.
Result<> checkDashboardImageRel(std::string_view path);

// Data URLs by content type and SHA-256, oldest dropped first past the
// budget. Safe from any thread.
class dashboardImageCache {
 public:
  explicit dashboardImageCache(std::size_t budget = kImageCacheBudget) : budget_(budget) {}
  // The data URL and hex SHA-256 of the bytes, from the cache when held.
  dashboard::Image url(std::string_view type, std::string_view bytes);
  // The image a file held when it was last read, while its entry is still
  // held; `file` names the file's identity and change times, so a file
  // that changed in any way is read again.
  std::optional<dashboard::Image> byFile(const std::string& file) const;
  std::size_t bytesHeld() const;
  std::size_t entries() const;

 private:
  const std::size_t budget_;
  // Guards everything below for one whole lookup, insertion and eviction.
  mutable std::mutex mu_;
  std::size_t held_ = 0;
  std::deque<std::string> order_;
  std::unordered_map<std::string, std::shared_ptr<const std::string>> urls_;
  // File identity to the content key it held; forgotten wholesale when large.
  std::unordered_map<std::string, std::string> files_;
  friend Result<dashboard::Image> readDashboardImage(int fd, dashboardImageCache& cache);
};

// The one cache of the process, shared by every vault; never emptied.
dashboardImageCache& processImageCache();

// The image in an open descriptor (opened without blocking), judged on the
// descriptor: a regular file of at most 5 MiB holding one of the four
// types. The descriptor stays the caller's.
Result<dashboard::Image> readDashboardImage(int fd, dashboardImageCache& cache);

// The message of a failed open of an image file.
Error imageOpenError(const Error& openFailure);

}  // namespace zz::dashboard
