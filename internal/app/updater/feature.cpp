/*
 * Exposes the updater service to the UI and ties it to the app's life: leftovers are cleaned up at
 * start, and an install asks the host to quit.
 */
#include "internal/app/updater/feature.h"

#include "base/pool.h"
#include "internal/bridge/bridge.h"
#include "internal/version/version.h"

namespace zz::app {

void UpdaterFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(*this)
      .bind("GetAppVersion", &UpdaterFeature::GetAppVersion)
      .bind("CheckForAppUpdate", &UpdaterFeature::CheckForAppUpdate)
      .bind("DownloadAppUpdate", &UpdaterFeature::DownloadAppUpdate)
      .bind("InstallAppUpdate", &UpdaterFeature::InstallAppUpdate);
}

void UpdaterFeature::Start(const Context&) {
  // Captures its own shared pointer to the service, so the task does not depend on this feature
  // still existing.
  spawn([up = service_] { up->CleanupAfterUpdate(); });
}

std::string UpdaterFeature::GetAppVersion() { return version::Get(); }

Result<updater::InstallResult> UpdaterFeature::InstallAppUpdate(const Context& ctx) {
  // The callback captures `this`, so the feature must live for as long as the service may call it.
  return service_->InstallAndRestart(ctx, [this] { host_.quitSoon(); });
}

}  // namespace zz::app
