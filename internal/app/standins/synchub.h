#pragma once
// STAND-IN(synchub): the sync hub's operations (status, recipes, MCP
// servers, guided setup, work-item and smart-home connectors, work apps)
// until the sync hub lands.

#include "internal/app/host/feature.h"

namespace zz::app {

class SyncHubStandIn final : public Feature {
 public:
  void Bind(bridge::Registry& app, bridge::Registry& google) override;
};

}  // namespace zz::app
