#pragma once
// STAND-IN(synchub_status): the sync hub's status snapshot, until they land: their operations answer with
// their service's unavailable text.

#include "internal/app/standins/standin.h"

namespace zz::app {

class HubStatusStandIn final : public StandInConnector {
 public:
  std::string name() const override { return "status"; }

 protected:
  std::vector<StandInService> rows() const override;
};

}  // namespace zz::app
