#pragma once
// STAND-IN(icloud): Apple's iCloud CloudKit documents and folders until
// they land: their operations answer
// with their service's unavailable text (IsICloudDocEncrypted with false),
// and the "icloud-cloudkit" cluster runs stand-in documents and folders
// modules beside the real sign-in.

#include <memory>
#include <vector>

#include "internal/app/host/cluster.h"
#include "internal/app/host/feature.h"
#include "internal/app/standins/standin.h"

namespace zz::app {

// The two services of "icloud-cloudkit" after the sign-in, in registration
// order.
const std::vector<ClusterService>& icloudClusterServices();
// A stand-in module for each, depending on "icloud-auth".
std::vector<std::shared_ptr<zividiv::Module>> icloudStandInModules();

class ICloudStandIn final : public Feature {
 public:
  void Bind(bridge::Registry& app, bridge::Registry& google) override;
};

}  // namespace zz::app
