// STAND-IN(health)
#include "internal/app/standins/health.h"

#include <chrono>

#include "internal/app/standins/standin.h"

namespace zz::app {

void HealthStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      // Health metrics: Google Health (sync hub's health panel)
      {unavailable("google health"),
       {{"SyncHubGoogleHealthStatus", 0},
        {"SyncHubGoogleHealthConnect", 0},
        {"SyncHubGoogleHealthSync", 0},
        {"SyncHubGoogleHealthDisconnect", 0}}},
  };
  bindStandIns(app, rows);
}

void HealthStandIn::Start(const Context&) {
  if (!hasGoogleHealth()) return;
  // The poller keeps this feature alive: after a bounded shut-down wait a
  // pass stuck in I/O may still end later.
  host_.startPoller("google health", std::chrono::hours(1),
                    [self = shared_from_this()](const Context& c) { return self->googleHealthSync(c); });
}

Result<> HealthStandIn::googleHealthSync(const Context&) { return unavailable("google health"); }

}  // namespace zz::app
