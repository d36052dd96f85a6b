// STAND-IN(reminders)
#include "internal/app/standins/reminders.h"

#include <chrono>

#include "base/timefmt.h"
#include "internal/app/standins/standin.h"
#include "internal/applog/applog.h"
#include "internal/automation/scheduler.h"

namespace zz::app {

// Refuses reminder creation and the assistant's reminder tools, and arms stored reminders on the
// scheduler. Start reads them from storedReminders, and each job calls fireReminder with its id.
void RemindersStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      {unavailable("reminders"), {{"ReminderCreate", 2}}},
  };
  bindStandIns(app, rows);
}

void RemindersStandIn::Start(const Context&) {
  auto sched = host_.scheduler();
  if (!sched) return;
  const auto reminders = storedReminders();
  const SysTime now = std::chrono::time_point_cast<SysTime::duration>(std::chrono::system_clock::now());
  for (const auto& r : reminders) {
    auto at = base::ParseRFC3339(r.fireAt);
    if (!at) {
      host_.log().Warn("reminder has an unparseable fire time, skipping", "id", r.id);
      continue;
    }
    // With now at 09:00:00, a reminder for 08:00 becomes due at 09:00:10, while one for 10:00
    // keeps its time.
    const SysTime due = *at > now ? *at : now + std::chrono::seconds(10);
    const std::string id = r.id;
    // The job fires once because its next run is due only for times before due. With due at 10:00,
    // asking at 09:59 gives 10:00, and asking at 10:00 gives kNoNextRun.
    sched->Register({"durable-reminder:" + id, [due](SysTime t) { return t < due ? due : automation::kNoNextRun; },
                     [this, id](const Context& c) { return fireReminder(c, id); }});
  }
}

Result<> RemindersStandIn::fireReminder(const Context&, const std::string&) { return unavailable("reminders"); }

Result<std::vector<ToolReminder>> RemindersStandIn::RemindersList() { return unavailable("reminders"); }

Result<ToolReminder> RemindersStandIn::createReminder(const std::string&, const std::string&) {
  return unavailable("reminders");
}

Result<> RemindersStandIn::ReminderCancel(const std::string&) { return unavailable("reminders"); }

}  // namespace zz::app
