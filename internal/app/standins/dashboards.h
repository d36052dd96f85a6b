#pragma once
// STAND-IN(dashboards): the bound dashboard operations until dashboards land.

#include "internal/app/host/feature.h"

namespace zz::app {

class DashboardsStandIn final : public Feature {
 public:
  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // The cache of remote source results is empty until dashboards land.
  void clearRemoteCache() {}
};

}  // namespace zz::app
