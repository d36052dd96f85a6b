// STAND-IN(icloud)
#include "internal/app/standins/icloud.h"

#include "internal/applog/applog.h"
#include "zividiv/services.h"

namespace zz::app {

const std::vector<ClusterService>& icloudClusterServices() {
  static const auto kServices = clusterServices({"icloud-auth", "icloud-clouddocs", "icloud-clouddrive"});
  return kServices;
}

ICloudStandIn::ICloudStandIn(Host& host, std::vector<std::shared_ptr<zividiv::Module>> modules)
    : host_(host),
      cluster_(host, "icloud-cloudkit", "iCloud CloudKit",
               modules.empty() ? standInModules(icloudClusterServices()) : modules) {}

void ICloudStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      // Apple and iCloud: CloudKit documents and folders
      {unavailable("iCloud CloudKit integration"),
       {{"ICloudAuthConfigured", 0, 0, &kStandInFalse},
        {"ICloudAuthStatus", 0, 0, &kStandInFalse},
        {"ICloudAuthConnect", 0},
        {"ICloudAuthDisconnect", 0},
        {"ICloudAuthCurrentUser", 0}}},
      {unavailable("iCloud docs"),
       {{"ICloudDocsCreate", 2},
        {"ICloudDocsGet", 1},
        {"ICloudDocsList", 1},
        {"ICloudDocsRename", 2},
        {"ICloudDocsMove", 2},
        {"ICloudDocsUpdateContent", 2},
        {"ICloudDocsTrash", 1},
        {"EncryptICloudDoc", 1},
        {"DecryptICloudDoc", 1},
        {"IsICloudDocEncrypted", 1, 0, &kStandInFalse}}},
      {unavailable("iCloud drive"), {{"ICloudDriveListChildren", 1}, {"ICloudDriveCreateFolder", 2}}},
  };
  bindStandIns(app, rows);
}

void ICloudStandIn::Start(const Context& ctx) {
  if (!cluster_.start(ctx)) return;
  // No stand-in operation uses the services yet; an unresolved one is only
  // logged.
  for (const auto& s : icloudClusterServices()) {
    if (auto svc = zividiv::Resolve(*cluster_.manager(), s.key); !svc) {
      host_.log().Error("failed to resolve service", "service", s.module, "err", svc.error());
    }
  }
}

void ICloudStandIn::Stop(const Context& ctx) { cluster_.stop(ctx); }

Result<std::string> ICloudStandIn::IdentityToken(const Context&) { return unavailable("iCloud CloudKit integration"); }

Result<> ICloudStandIn::Disconnect(const Context&) { return unavailable("iCloud CloudKit integration"); }

}  // namespace zz::app
