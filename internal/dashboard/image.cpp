/*
 * Turns an image file into a data URL and keeps recent ones in memory. readDashboardImage judges
 * an open descriptor, looks its identity up with byFile, and on a miss reads the bytes, sniffs
 * their type and passes them to url, which hashes, encodes and stores. Two maps share one mutex:
 * files_ leads from file identity to content key, urls_ from that key to the text. A files_ entry
 * can outlive its text and then counts as a miss.
 */
#include "internal/dashboard/image.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/fs.h"
#include "base/url_escape.h"

namespace zz::dashboard {

namespace {

bool hasPrefix(std::string_view bytes, std::string_view magic) {
  return bytes.size() >= magic.size() && bytes.substr(0, magic.size()) == magic;
}

// "data:<type>;base64," and the bytes' standard Base64, in one buffer.
std::string dataURL(std::string_view type, std::string_view bytes) {
  std::string out = "data:" + std::string(type) + ";base64,";
  // Base64 writes four characters for each started group of three bytes: 4 bytes need 4 * ((4 + 2)
  // / 3) = 8.
  out.reserve(out.size() + 4 * ((bytes.size() + 2) / 3));
  base::Base64Appender b64(out);
  b64.Append(bytes);
  b64.Finish();
  return out;
}

bool plainRelative(std::string_view p) {
  if (p.empty() || p.find('\\') != std::string_view::npos || p.find('\0') != std::string_view::npos) return false;
  if (p.front() == '/') return false;
  // A volume name: a drive letter and a colon.
  if (p.size() >= 2 && p[1] == ':' && ((p[0] >= 'A' && p[0] <= 'Z') || (p[0] >= 'a' && p[0] <= 'z'))) return false;
  // Only a segment that is exactly ".." is refused, so "..x.png" and "a/.../b.png" pass.
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = p.find('/', start);
    const std::string_view seg =
        p.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (seg == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

}  // namespace

std::string_view sniffImageType(std::string_view b) {
  using namespace std::string_view_literals;
  if (hasPrefix(b, "\x89PNG\r\n\x1a\n"sv)) return "image/png";
  if (hasPrefix(b, "\xff\xd8\xff"sv)) return "image/jpeg";
  if (hasPrefix(b, "GIF87a"sv) || hasPrefix(b, "GIF89a"sv)) return "image/gif";
  // Bytes 4 to 7 hold the RIFF size and are skipped. Other RIFF content, such as WAVE sound, fails
  // at byte 8.
  if (b.size() >= 14 && b.substr(0, 4) == "RIFF"sv && b.substr(8, 6) == "WEBPVP"sv) return "image/webp";
  return {};
}

Result<> checkDashboardImageRel(std::string_view path) {
  static const Error kRefused("image path must be a relative path inside the vault");
  if (!plainRelative(path)) return kRefused;
  // "%2e%2e/x.png" looks plain as written but decodes to "../x.png", so both forms are judged.
  if (auto decoded = base::PathUnescape(path); decoded && *decoded != path && !plainRelative(*decoded)) {
    return kRefused;
  }
  return {};
}

dashboard::Image dashboardImageCache::url(std::string_view type, std::string_view bytes) {
  const std::string hash = base::Sha256Hex(bytes);
  std::string key = std::string(type) + ";" + hash;
  std::lock_guard lk(mu_);
  // A hit does not move the key in order_: eviction goes by age of insertion, not by last use.
  if (auto it = urls_.find(key); it != urls_.end()) return {it->second, hash};
  auto url = std::make_shared<const std::string>(dataURL(type, bytes));
  // A text above the whole budget is returned without being stored; making room for it would empty
  // the cache in vain.
  if (url->size() > budget_) return {std::move(url), hash};
  // order_ and urls_ hold the same keys and held_ is the sum of the text sizes; all three must
  // change together, or the lookup of the front key fails.
  while (held_ + url->size() > budget_ && !order_.empty()) {
    auto old = urls_.find(order_.front());
    held_ -= old->second->size();
    urls_.erase(old);
    order_.pop_front();
  }
  held_ += url->size();
  // The key is copied here before the next line moves it away.
  order_.push_back(key);
  urls_.emplace(std::move(key), url);
  return {std::move(url), hash};
}

std::optional<dashboard::Image> dashboardImageCache::byFile(const std::string& file) const {
  std::lock_guard lk(mu_);
  auto f = files_.find(file);
  if (f == files_.end()) return std::nullopt;
  // The text may have been evicted since the file was read; the caller then reads the file again.
  auto it = urls_.find(f->second);
  if (it == urls_.end()) return std::nullopt;
  return dashboard::Image{it->second, f->second.substr(f->second.find(';') + 1)};
}

std::size_t dashboardImageCache::bytesHeld() const {
  std::lock_guard lk(mu_);
  return held_;
}

std::size_t dashboardImageCache::entries() const {
  std::lock_guard lk(mu_);
  return urls_.size();
}

dashboardImageCache& processImageCache() {
  static dashboardImageCache cache;
  return cache;
}

Error imageOpenError(const Error& openFailure) {
  if (base::isNotExist(openFailure)) return Error("image not found");
  // Opening a socket, or a device node with no device behind it, fails with these codes.
  if (const auto* e = openFailure.As<base::SysErrno>(); e && (e->code == ENXIO || e->code == ENODEV)) {
    return Error("image path is not a file");
  }
  return Error("image could not be opened");
}

Result<dashboard::Image> readDashboardImage(int fd, dashboardImageCache& cache) {
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return Error("image path is not a file");
  const auto tooLarge = [] { return Errorf("image is larger than {} MiB", kMaxImageBytes >> 20); };
  if (static_cast<std::size_t>(st.st_size) > kMaxImageBytes) return tooLarge();
  // The change time is included because it moves even when a program sets the modification time
  // back.
  const std::string file = fmt::format("{}:{}:{}:{}.{}:{}.{}", st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec,
                                       st.st_mtim.tv_nsec, st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  if (auto held = cache.byFile(file)) return *held;
  // The spare byte lets an unchanged file reach its end with a read of 0, without growing the
  // buffer.
  std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
  std::size_t got = 0;
  // Reading stops one byte past the limit, enough to notice a file that grew after fstat.
  while (got < kMaxImageBytes + 1) {
    if (got == bytes.size()) bytes.resize(std::min(bytes.size() * 2, kMaxImageBytes + 1));
    const ssize_t n = ::read(fd, bytes.data() + got, bytes.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error("image could not be read");
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  if (got > kMaxImageBytes) return tooLarge();
  bytes.resize(got);
  const std::string_view type = sniffImageType(bytes);
  if (type.empty()) return Error("file is not a PNG, JPEG, GIF or WebP image");
  // url takes mu_ itself, so the lock below may only be taken after it returns.
  dashboard::Image img = cache.url(type, bytes);
  {
    std::lock_guard lk(cache.mu_);
    if (cache.files_.size() >= 4096) cache.files_.clear();
    cache.files_[file] = std::string(type) + ";" + img.Hash;
  }
  return img;
}

}  // namespace zz::dashboard
