#pragma once
// STAND-IN(dashboards): the bound dashboard operations until dashboards land
// (resolving, edits, proposals, the list and the templates have: see
// internal/app/dashboard/).

#include "internal/app/host/feature.h"

namespace zz::app {

class DashboardsStandIn final : public Feature {
 public:
  void Bind(bridge::Registry& app, bridge::Registry& google) override;
};

}  // namespace zz::app
