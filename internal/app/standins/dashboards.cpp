// STAND-IN(dashboards)
#include "internal/app/standins/dashboards.h"

#include "internal/app/standins/standin.h"

namespace zz::app {

// The four operations share one row and so one error text; they go into the app table, and the
// second registry is left alone.
void DashboardsStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      // Dashboards
      {unavailable("dashboards"),
       {{"DashboardResolveDay", 3},
        {"DashboardSetIntention", 3},
        {"DashboardCarryOverIntentions", 1},
        {"DashboardAppendScratch", 2}}},
  };
  bindStandIns(app, rows);
}

}  // namespace zz::app
