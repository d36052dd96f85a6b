#pragma once
// Opening a URL with the system's default handler.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"

namespace zz::platform {

class UrlOpener {
 public:
  virtual ~UrlOpener() = default;
  // Hands the URL to the system and returns without waiting for the handler.
  virtual Result<> Open(const std::string& url) = 0;
};

// xdg-open with the URL as its only argument (no shell).
std::shared_ptr<UrlOpener> NewSystemUrlOpener();

// A fake that records every URL it is given.
class RecordingUrlOpener : public UrlOpener {
 public:
  Result<> Open(const std::string& url) override;
  std::vector<std::string> Opened() const;

 private:
  // Guards opened_. Leaf lock.
  mutable std::mutex mu_;
  std::vector<std::string> opened_;
};

}  // namespace zz::platform
