// STAND-IN(folderbridges_inbox)
#include "internal/app/standins/folderbridges_inbox.h"

namespace zz::app {

// Lists the watched-folder operations and their argument counts, which the inherited bind
// registers with one shared refusal.
std::vector<StandInService> InboxFoldersStandIn::rows() const {
  return {
      {unavailable("inbox folders"),
       {{"SyncHubListWatchedFolders", 0},
        {"SyncHubAddWatchedFolder", 1},
        {"SyncHubRemoveWatchedFolder", 1},
        {"SyncHubScanWatchedFolderNow", 1}}},
  };
}

}  // namespace zz::app
