#pragma once
// The App operations that open office applications outside the window: a
// Google Workspace page in a standalone browser window, falling back to the
// system browser, and Apple's office and calendar applications, natively
// where the system has them and else as their iCloud web page.

#include <optional>
#include <string>

#include "base/error.h"
#include "internal/app/host/host.h"

namespace zz::bridge {
class Registry;
}

namespace zz::app {

class WorkspaceAppsApi {
 public:
  explicit WorkspaceAppsApi(Host& host) : host_(host) {}

  // Validation and the ready gate are the only failures: a browser that
  // cannot be started leaves the page to the system browser.
  Result<> OpenGoogleWorkspaceApp(std::string url);
  // Title and body are used only for Pages.
  Result<> OpenAppleWorkspaceApp(std::string kind, std::optional<std::string> title, std::optional<std::string> body);

  void bind(bridge::Registry& app);

 private:
  Host& host_;
};

}  // namespace zz::app
