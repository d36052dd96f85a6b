// STAND-IN(backup)
#include "internal/app/standins/backup.h"

#include "internal/app/standins/standin.h"
#include "internal/applog/applog.h"
#include "internal/automation/next_run.h"
#include "internal/automation/scheduler.h"
#include "internal/vault/note_errors.h"

namespace zz::app {

void BackupStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      // Folder bridges: automatic backup
      {unavailable("automatic backup"),
       {{"GetBackupSyncStatus", 0},
        {"ListBackupSyncFolders", 0},
        {"SetBackupSyncEnabled", 2},
        {"SetBackupSyncFolders", 1},
        {"TriggerBackupSyncNow", 0}}},
  };
  bindStandIns(app, rows);
}

void BackupStandIn::Start(const Context&) {
  // Without a scheduler the periodic job is left out, while the bound operations are unaffected.
  if (auto sched = host_.scheduler()) {
    // The job captures `this`, so the feature must outlive its registration.
    sched->Register({"backup-sync-periodic", automation::everyInterval(std::chrono::hours(6)),
                     [this](const Context& c) { return runScheduledBackupSync(c); }});
  }
}

// With the backupPass() below, each run gets ErrNoVaultOpen and ends as a success with no log
// line. An override can change the pass and keep this sorting of outcomes.
Result<> BackupStandIn::runScheduledBackupSync(const Context& ctx) {
  auto ok = backupPass(ctx);
  // Only these three errors become success; any other one falls through to the final return and
  // reaches the job's caller.
  if (!ok && (ok.error().Is(ErrBackupNotEnabled) || ok.error().Is(vault::ErrNoVaultOpen) ||
              ok.error().Is(ErrBackupInProgress))) {
    return {};
  }
  if (ok) host_.log().Info("automatic backup: pass complete");
  return ok;
}

Result<> BackupStandIn::backupPass(const Context&) { return Error(vault::ErrNoVaultOpen); }

}  // namespace zz::app
