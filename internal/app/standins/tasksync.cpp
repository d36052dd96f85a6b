// STAND-IN(tasksync)
#include "internal/app/standins/tasksync.h"

#include "internal/aitools/tool.h"
#include "internal/app/standins/standin.h"
#include "internal/automation/next_run.h"
#include "internal/automation/scheduler.h"
#include "internal/vault/integrations.h"
#include "internal/vault/note_errors.h"

namespace zz::app {

// Stands in for task sync on three sides: Bind gives its operations an unavailable error, AddTools
// does the same for the assistant's tools, and Start registers a periodic job. The job runs
// runTaskSyncScheduled, which calls the virtual taskSyncPass and sorts its outcome, so a subclass
// can replace the pass and keep the sorting.
void TaskSyncStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      // Task sync
      {unavailable("task sync"),
       {{"TaskSyncStatus", 0},
        {"TaskSyncListTasks", 0},
        {"TaskSyncQuickAdd", 1},
        {"TaskSyncToggleTask", 2},
        {"TaskSyncDeleteTask", 1},
        {"TaskSyncPreviewGoogleTasks", 0},
        {"TaskSyncConnectTodoistToken", 1},
        {"TaskSyncConfirmConnection", 1},
        {"TaskSyncDisconnect", 1},
        {"TaskSyncRunNow", 0}}},
  };
  bindStandIns(app, rows);
}

void TaskSyncStandIn::Start(const Context&) {
  if (auto sched = host_.scheduler()) {
    sched->Register({"task-sync-periodic", automation::everyInterval(std::chrono::minutes(15)),
                     [this](const Context& c) { return runTaskSyncScheduled(c); }});
  }
}

void TaskSyncStandIn::AddTools(aitools::Registry& registry) {
  registry.RegisterAll(standInTools("task sync", {{"tasksync_list", true},
                                                  {"tasksync_status", true},
                                                  {"tasksync_create"},
                                                  {"tasksync_complete"},
                                                  {"tasksync_run"}}));
}

Result<> TaskSyncStandIn::runTaskSyncScheduled(const Context& ctx) {
  auto ok = taskSyncPass(ctx);
  // Is compares the condition and not its wording, so an unrelated failure with the same text is
  // still returned as a failure.
  if (!ok && (ok.error().Is(vault::ErrNoVaultOpen) || ok.error().Is(ErrTaskSyncInProgress) ||
              ok.error().Is(vault::ErrIntegrationOff))) {
    return {};
  }
  return ok;
}

// As it stands, a scheduled pass ends here with ErrNoVaultOpen, which runTaskSyncScheduled turns
// into success.
Result<> TaskSyncStandIn::taskSyncPass(const Context&) { return Error(vault::ErrNoVaultOpen); }

}  // namespace zz::app
