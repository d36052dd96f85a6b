#include "internal/app/dashboard/feature.h"

#include "internal/bridge/bridge.h"

namespace zz::app {

void DashboardFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(dashboards_)
      .bind("DashboardsList", &DashboardsApi::DashboardsList)
      .bind("DashboardEnsureDailyDigest", &DashboardsApi::DashboardEnsureDailyDigest)
      .bind("DashboardTemplates", &DashboardsApi::DashboardTemplates)
      .bind("DashboardCreateFromTemplate", &DashboardsApi::DashboardCreateFromTemplate)
      .bind("DashboardResolve", &DashboardsApi::DashboardResolve)
      .bind("DashboardResolveRange", &DashboardsApi::DashboardResolveRange)
      .bind("DashboardSetRefresh", &DashboardsApi::DashboardSetRefresh)
      .bind("DashboardReorderWidgets", &DashboardsApi::DashboardReorderWidgets)
      .bind("DashboardSetWidgetLayout", &DashboardsApi::DashboardSetWidgetLayout)
      .bind("DashboardUpsertWidget", &DashboardsApi::DashboardUpsertWidget)
      .bind("DashboardRemoveWidget", &DashboardsApi::DashboardRemoveWidget)
      .bind("DashboardSetChecklistItem", &DashboardsApi::DashboardSetChecklistItem)
      .bind("DashboardResolveDay", &DashboardsApi::DashboardResolveDay)
      .bind("DashboardSetIntention", &DashboardsApi::DashboardSetIntention)
      .bind("DashboardCarryOverIntentions", &DashboardsApi::DashboardCarryOverIntentions)
      .bind("DashboardAppendScratch", &DashboardsApi::DashboardAppendScratch)
      .bind("DashboardApplyProposal", &DashboardsApi::DashboardApplyProposal, {{2}})
      .bind("DashboardConnections", &DashboardsApi::DashboardConnections)
      .bind("DashboardCreateFromService", &DashboardsApi::DashboardCreateFromService)
      .bind("DashboardSuggestions", &DashboardsApi::DashboardSuggestions)
      .bind("DashboardTemplateRefreshStatus", &DashboardsApi::DashboardTemplateRefreshStatus)
      .bind("DashboardRefreshTemplate", &DashboardsApi::DashboardRefreshTemplate)
      .bind("DashboardHealthUpgradeStatus", &DashboardsApi::DashboardHealthUpgradeStatus)
      .bind("DashboardUpgradeHealth", &DashboardsApi::DashboardUpgradeHealth);
  app.with(hosts_).bind("DashboardApproveHost", &DashboardHostsApi::DashboardApproveHost);
}

}  // namespace zz::app
