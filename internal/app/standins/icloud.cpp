// STAND-IN(icloud)
#include "internal/app/standins/icloud.h"

namespace zz::app {

void ICloudStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      // Apple and iCloud: CalDAV events and reminders
      {unavailable("iCloud integration"),
       {{"ICloudListEvents", 3},
        {"ICloudCreateEvent", 2},
        {"ICloudUpdateEvent", 1},
        {"ICloudDeleteEvent", 1},
        {"ICloudListReminders", 1},
        {"ICloudCreateReminder", 2},
        {"ICloudCompleteReminder", 1},
        {"ICloudDeleteReminder", 1},
        {"SyncHubSyncICloudCalDAVReminders", 1}}},
  };
  bindStandIns(app, rows);
}

}  // namespace zz::app
