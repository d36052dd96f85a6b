#include "platform/url_opener.h"

#include "platform/process.h"

namespace zz::platform {

namespace {

class SystemUrlOpener : public UrlOpener {
 public:
  Result<> Open(const std::string& url) override {
    if (LookPath("xdg-open").empty()) return Error("xdg-open is not installed");
    // Detached and never waited for: some handlers keep xdg-open waiting
    // until the browser exits, others are started in the background and must
    // outlive it.
    ProcessSpec spec;
    spec.program = "xdg-open";
    spec.args = {url};
    return StartDetached(spec);
  }
};

}  // namespace

std::shared_ptr<UrlOpener> NewSystemUrlOpener() { return std::make_shared<SystemUrlOpener>(); }

Result<> RecordingUrlOpener::Open(const std::string& url) {
  std::lock_guard lk(mu_);
  opened_.push_back(url);
  return {};
}

std::vector<std::string> RecordingUrlOpener::Opened() const {
  std::lock_guard lk(mu_);
  return opened_;
}

}  // namespace zz::platform
