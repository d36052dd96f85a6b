// STAND-IN(synchub_status)
#include "internal/app/standins/synchub_status.h"

namespace zz::app {

// Covers the status operation alone, with the same "sync hub" error as SyncHubStandIn.
std::vector<StandInService> HubStatusStandIn::rows() const {
  return {
      {unavailable("sync hub"), {{"SyncHubGetStatus", 0}}},
  };
}

}  // namespace zz::app
