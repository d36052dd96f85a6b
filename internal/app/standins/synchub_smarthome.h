#pragma once
// STAND-IN(synchub_smarthome): the smart home: the appliance clouds, Home Assistant and the restock pass, until they
// land: their operations answer with their service's unavailable text.

#include "internal/app/standins/standin.h"

namespace zz::app {

class SmartHomeStandIn final : public StandInConnector {
 public:
  std::string name() const override { return "smart_home"; }

 protected:
  std::vector<StandInService> rows() const override;
};

}  // namespace zz::app
