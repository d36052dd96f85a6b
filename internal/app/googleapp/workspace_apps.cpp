/*
 * Checks what the UI asks to open, then hands it to the best opener the host has. Validation comes
 * before the ready gate, so a bad argument gets its own message even during startup. After the
 * gate each opener that is absent or fails leads to the next, ending at the system browser.
 */
#include "internal/app/googleapp/workspace_apps.h"

#include "internal/bridge/bridge.h"
#include "internal/workspaceapps/launcher.h"

namespace zz::app {

Result<> WorkspaceAppsApi::OpenGoogleWorkspaceApp(std::string url) {
  const std::string u = TRY(workspaceapps::validateGoogleWorkspaceURL(url));
  if (!host_.runtimeReady()) return ErrWindowNotReady;
  platform::AppLauncher* apps = host_.appLauncher();
  if (!apps || !apps->OpenAppWindow(u)) host_.openBrowserURL(u);
  return {};
}

Result<> WorkspaceAppsApi::OpenAppleWorkspaceApp(std::string kind, std::optional<std::string> title,
                                                 std::optional<std::string> body) {
  const workspaceapps::AppleKind k = TRY(workspaceapps::validateAppleWorkspaceKind(kind));
  if (!host_.runtimeReady()) return ErrWindowNotReady;
  platform::AppLauncher* apps = host_.appLauncher();
  // A native start ends the call; otherwise title and body are dropped, since the iCloud page is
  // opened by its address alone.
  if (apps && apps->OpenNativeApp(k.kind, title.value_or(""), body.value_or(""))) return {};
  if (!apps || !apps->OpenAppWindow(k.spec.icloudURL)) host_.openBrowserURL(k.spec.icloudURL);
  return {};
}

void WorkspaceAppsApi::bind(bridge::Registry& app) {
  app.with(*this)
      .bind("OpenGoogleWorkspaceApp", &WorkspaceAppsApi::OpenGoogleWorkspaceApp)
      .bind("OpenAppleWorkspaceApp", &WorkspaceAppsApi::OpenAppleWorkspaceApp);
}

}  // namespace zz::app
