// STAND-IN(dashboards)
#include "internal/app/standins/dashboards.h"

#include "internal/app/standins/standin.h"

namespace zz::app {

void DashboardsStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      // Dashboards
      {unavailable("dashboards"),
       {{"DashboardsList", 0},
        {"DashboardEnsureDailyDigest", 0},
        {"DashboardTemplates", 0},
        {"DashboardCreateFromTemplate", 2},
        {"DashboardConnections", 0},
        {"DashboardCreateFromService", 1},
        {"DashboardSuggestions", 0},
        {"DashboardResolve", 2},
        {"DashboardResolveRange", 3},
        {"DashboardResolveDay", 3},
        {"DashboardSetRefresh", 2},
        {"DashboardReorderWidgets", 2},
        {"DashboardSetWidgetLayout", 4},
        {"DashboardUpsertWidget", 2},
        {"DashboardRemoveWidget", 2},
        {"DashboardSetChecklistItem", 5},
        {"DashboardApplyProposal", 3},
        {"DashboardTemplateRefreshStatus", 1},
        {"DashboardRefreshTemplate", 1},
        {"DashboardHealthUpgradeStatus", 1},
        {"DashboardUpgradeHealth", 2},
        {"DashboardSetIntention", 3},
        {"DashboardCarryOverIntentions", 1},
        {"DashboardAppendScratch", 2}}},
  };
  bindStandIns(app, rows);
}

}  // namespace zz::app
