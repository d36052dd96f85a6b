#pragma once
// STAND-IN(folderbridges_drivepairs): the drive pairs and the cloud-drive folders they pair with, until they land:
// their operations answer with their service's unavailable text.

#include "internal/app/standins/standin.h"

namespace zz::app {

class DrivePairsStandIn final : public StandInConnector {
 public:
  std::string name() const override { return "drive_pairs"; }

 protected:
  std::vector<StandInService> rows() const override;
};

}  // namespace zz::app
