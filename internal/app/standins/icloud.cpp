// STAND-IN(icloud)
#include "internal/app/standins/icloud.h"

namespace zz::app {

const std::vector<ClusterService>& icloudClusterServices() {
  static const auto kServices = clusterServices({"icloud-clouddocs", "icloud-clouddrive"});
  return kServices;
}

std::vector<std::shared_ptr<zividiv::Module>> icloudStandInModules() {
  // Naming the sign-in picks the overload where both modules depend on it; the one-argument
  // overload would treat the first service as the sign-in.
  return standInModules(icloudClusterServices(), "icloud-auth");
}

void ICloudStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      // Apple and iCloud: CloudKit documents and folders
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

}  // namespace zz::app
