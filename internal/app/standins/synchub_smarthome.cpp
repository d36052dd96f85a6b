// STAND-IN(synchub_smarthome)
#include "internal/app/standins/synchub_smarthome.h"

namespace zz::app {

// Splits the smart-home operations by service, so a failed connect names the cloud it was meant
// for, while the status and the shopping poll share the general "smart home" error. The four
// disconnects point to kStandInNull and Home Assistant's discovery to kStandInEmptyList; the
// connects and the sign-in carry only the error.
std::vector<StandInService> SmartHomeStandIn::rows() const {
  return {
      {unavailable("smart home"), {{"SyncHubGetSmartHomeStatus", 0}}},
      {Error("home connect connector is unavailable"),
       {{"SyncHubHomeConnectConnect", 1}, {"SyncHubHomeConnectDisconnect", 0, 0, &kStandInNull}}},
      {Error("smartthings connector is unavailable"),
       {{"SyncHubSmartThingsConnect", 1}, {"SyncHubSmartThingsDisconnect", 0, 0, &kStandInNull}}},
      {Error("lg ThinQ connector is unavailable"),
       {{"SyncHubLGThinQConnect", 1}, {"SyncHubLGThinQDisconnect", 0, 0, &kStandInNull}}},
      {unavailable("smart home"), {{"SyncHubPollAppliancesToShopping", 1}}},
      {Error("home assistant connector is unavailable"),
       {{"SyncHubHomeAssistantConnect", 1},
        {"SyncHubHomeAssistantDiscover", 0, 0, &kStandInEmptyList},
        {"SyncHubHomeAssistantSignIn", 1},
        {"SyncHubHomeAssistantDisconnect", 0, 0, &kStandInNull}}},
  };
}

}  // namespace zz::app
