#include "internal/app/dashboard/feature.h"

#include "internal/bridge/bridge.h"

namespace zz::app {

void DashboardFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(hosts_).bind("DashboardApproveHost", &DashboardHostsApi::DashboardApproveHost);
}

}  // namespace zz::app
