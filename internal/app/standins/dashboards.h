#pragma once
// STAND-IN(dashboards): the bound dashboard operations until dashboards land.

#include "internal/app/account/ports.h"
#include "internal/app/host/feature.h"

namespace zz::app {

// No remote source results are cached yet.
class DashboardsStandIn final : public Feature, public RemoteSourceCache {
 public:
  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  void clear() override {}
};

}  // namespace zz::app
