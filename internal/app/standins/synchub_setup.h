#pragma once
// STAND-IN(synchub_setup): the guided setup: preflight, discovery and the automation sets, until they land: their
// operations answer with their service's unavailable text.

#include "internal/app/standins/standin.h"

namespace zz::app {

class GuidedSetupStandIn final : public StandInConnector {
 public:
  std::string name() const override { return "setup"; }

 protected:
  std::vector<StandInService> rows() const override;
};

}  // namespace zz::app
