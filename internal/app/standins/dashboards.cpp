// STAND-IN(dashboards)
#include "internal/app/standins/dashboards.h"

#include "internal/app/standins/standin.h"

namespace zz::app {

void DashboardsStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      // Dashboards
      {unavailable("dashboards"),
       {{"DashboardConnections", 0},
        {"DashboardCreateFromService", 1},
        {"DashboardSuggestions", 0},
        {"DashboardTemplateRefreshStatus", 1},
        {"DashboardRefreshTemplate", 1},
        {"DashboardHealthUpgradeStatus", 1},
        {"DashboardUpgradeHealth", 2}}},
  };
  bindStandIns(app, rows);
}

}  // namespace zz::app
