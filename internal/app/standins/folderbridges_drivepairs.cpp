// STAND-IN(folderbridges_drivepairs)
#include "internal/app/standins/folderbridges_drivepairs.h"

namespace zz::app {

// Supplies the refusal table that the inherited bind registers. Listing cloud folders has its own
// group because it refuses in the name of "sync hub", not "drive pairs".
std::vector<StandInService> DrivePairsStandIn::rows() const {
  return {
      {unavailable("drive pairs"),
       {{"SyncHubListDrivePairs", 0},
        {"SyncHubAddDrivePair", 1},
        {"SyncHubAddCloudFolderPairs", 1},
        {"SyncHubSetDrivePairDirection", 2},
        {"SyncHubRemoveDrivePair", 1},
        {"SyncHubRunDrivePairSync", 1}}},
      {unavailable("sync hub"), {{"SyncHubListCloudFolders", 1}}},
  };
}

}  // namespace zz::app
