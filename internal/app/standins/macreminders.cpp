// STAND-IN(macreminders)
#include "internal/app/standins/macreminders.h"

#include "internal/app/standins/standin.h"
#include "internal/automation/next_run.h"
#include "internal/automation/scheduler.h"
#include "internal/vault/note_errors.h"

namespace zz::app {

// Refuses the Apple Reminders operations and registers a sync pass every 15 minutes. The scheduler
// calls runMacRemindersScheduledSync, which filters the result of the overridable
// macRemindersSync.
void MacRemindersStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      // Apple and iCloud: Apple Reminders sync
      {unavailable("mac reminders sync"),
       {{"GetMacRemindersSyncStatus", 0},
        {"TriggerMacRemindersSync", 0},
        {"RetryMacRemindersSyncPermission", 0},
        {"GetMacRemindersListMappings", 0},
        {"SaveMacRemindersListMappings", 1}}},
      {unavailable("mac reminders"), {{"GetMacRemindersLists", 0}}},
  };
  bindStandIns(app, rows);
}

void MacRemindersStandIn::Start(const Context&) {
  // Without a scheduler no job is registered. The job holds a plain this, so the feature must
  // outlive it.
  if (auto sched = host_.scheduler()) {
    sched->Register({"mac-reminders-periodic-sync", automation::everyInterval(std::chrono::minutes(15)),
                     [this](const Context& c) { return runMacRemindersScheduledSync(c); }});
  }
}

Result<> MacRemindersStandIn::runMacRemindersScheduledSync(const Context& ctx) {
  auto ok = macRemindersSync(ctx);
  // The base macRemindersSync returns ErrNoVaultOpen, which matches here, so the job reports
  // success. An error matching neither sentinel is returned unchanged.
  if (!ok && (ok.error().Is(ErrRemindersNeedGoogle) || ok.error().Is(vault::ErrNoVaultOpen))) return {};
  return ok;
}

Result<> MacRemindersStandIn::macRemindersSync(const Context&) { return Error(vault::ErrNoVaultOpen); }

}  // namespace zz::app
