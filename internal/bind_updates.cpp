// Bound operations of the self-updater.
#include "internal/app_state.h"
#include "internal/bind.h"
#include "internal/version/version.h"

namespace zz::app {

namespace {

// Forwards to App's updater service on each call and keeps no update state of its own.
class UpdatesApi {
 public:
  explicit UpdatesApi(App& app) : app_(app) {}
  std::string GetAppVersion() { return version::Get(); }
  Result<updater::UpdateInfo> CheckForAppUpdate() { return app_.updaterService()->Check(app_.backgroundContext()); }
  Result<updater::UpdateDownloadResult> DownloadAppUpdate() {
    return app_.updaterService()->DownloadAndStage(app_.backgroundContext());
  }
  Result<updater::InstallResult> InstallAppUpdate() {
    // The quit is passed in as a callback, so it is up to the updater when App is told to quit,
    // and this method does not do it itself.
    return app_.updaterService()->InstallAndRestart(app_.backgroundContext(), [this] { app_.quitSoon(); });
  }

 private:
  App& app_;
};

}  // namespace

void bindUpdates(Registry& r, App& app) {
  // Each of the four lambdas holds its own share of the object, so it lives as long as any of the
  // operations; the this captured for the quit callback relies on that.
  auto api = std::make_shared<UpdatesApi>(app);
  r.bindFn<std::string>("GetAppVersion", [api] { return api->GetAppVersion(); });
  r.bindFn<Result<updater::UpdateInfo>>("CheckForAppUpdate", [api] { return api->CheckForAppUpdate(); });
  r.bindFn<Result<updater::UpdateDownloadResult>>("DownloadAppUpdate", [api] { return api->DownloadAppUpdate(); });
  r.bindFn<Result<updater::InstallResult>>("InstallAppUpdate", [api] { return api->InstallAppUpdate(); });
}

}  // namespace zz::app
