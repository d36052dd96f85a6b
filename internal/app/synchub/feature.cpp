#include "internal/app/synchub/feature.h"

#include "internal/bridge/bridge.h"

namespace zz::app {

void SyncHubFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(appleHealth_)
      .bind("SyncHubImportAppleHealthArchive", &AppleHealthImportApi::SyncHubImportAppleHealthArchive);
}

}  // namespace zz::app
