/*
 * Keeps the requested window URLs in order behind a mutex and reports native applications as
 * absent.
 */
#include "platform/app_launcher.h"

namespace zz::platform {

bool RecordingAppLauncher::OpenAppWindow(const std::string& url) {
  std::lock_guard lk(mu_);
  windows_.push_back(url);
  return true;
}

bool RecordingAppLauncher::OpenNativeApp(const std::string&, const std::string&, const std::string&) { return false; }

std::vector<std::string> RecordingAppLauncher::AppWindows() const {
  std::lock_guard lk(mu_);
  // Copied while locked, so later opens cannot change the result.
  return windows_;
}

}  // namespace zz::platform
