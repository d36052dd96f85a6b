#pragma once
// STAND-IN(dashboards): the bound dashboard operations until dashboards land
// (the web host approvals have: see internal/app/dashboard/).

#include "internal/app/host/feature.h"

namespace zz::app {

class DashboardsStandIn final : public Feature {
 public:
  void Bind(bridge::Registry& app, bridge::Registry& google) override;
};

}  // namespace zz::app
