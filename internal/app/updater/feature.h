#pragma once
// The updater family: the app's version, update checks, the staged download
// and the install with its restart; the clean-up after an update at start.

#include <memory>
#include <string>

#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/updater/updater.h"

namespace zz::app {

class UpdaterFeature final : public Feature {
 public:
  explicit UpdaterFeature(Host& host) : host_(host), service_(updater::Service::NewService()) {}

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Cleans up after an update in the background.
  void Start(const Context& ctx) override;

  std::string GetAppVersion();
  Result<updater::UpdateInfo> CheckForAppUpdate(const Context& ctx) { return service_->Check(ctx); }
  Result<updater::UpdateDownloadResult> DownloadAppUpdate(const Context& ctx) {
    return service_->DownloadAndStage(ctx);
  }
  // Closes the window once the new version is in place.
  Result<updater::InstallResult> InstallAppUpdate(const Context& ctx);

 private:
  Host& host_;
  std::shared_ptr<updater::Service> service_;
};

}  // namespace zz::app
