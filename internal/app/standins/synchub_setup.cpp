// STAND-IN(synchub_setup)
#include "internal/app/standins/synchub_setup.h"

namespace zz::app {

// Groups the four guided-setup operations under the shared "sync hub" error, since setup has no
// error text of its own.
std::vector<StandInService> GuidedSetupStandIn::rows() const {
  return {
      {unavailable("sync hub"),
       {{"SyncHubPreflight", 0},
        {"SyncHubRequestAppAccess", 1},
        {"SyncHubDiscoverSetup", 0},
        {"SyncHubProvisionSet", 1}}},
  };
}

}  // namespace zz::app
