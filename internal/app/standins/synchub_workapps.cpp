// STAND-IN(synchub_workapps)
#include "internal/app/standins/synchub_workapps.h"

namespace zz::app {

// Puts the work apps under one shared error rather than one per app; listing statuses points to
// kStandInEmptyList and disconnecting to kStandInNull.
std::vector<StandInService> WorkAppsStandIn::rows() const {
  return {
      {Error("saas connector service is unavailable"),
       {{"SyncHubSaaSListStatuses", 0, 0, &kStandInEmptyList},
        {"SyncHubSaaSConnect", 1},
        {"SyncHubSaaSDisconnect", 1, 0, &kStandInNull},
        {"SyncHubSaaSSetSlackAllowPost", 1},
        {"SyncHubSaaSSyncToChecklist", 1}}},
  };
}

}  // namespace zz::app
