#pragma once
// The task-sync family: the ten bound operations of the task hub, the
// engine built afresh for every call from the integration settings, the
// three ways a pass starts (the user's "Sync now", every 900 seconds, and a
// background pass after a quick add or a toggle), one pass at a time, and
// the assistant's five task-sync tools.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/app/google/services.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/vault/ports.h"
#include "internal/googletasks/googletasks.h"
#include "internal/tasksync/engine.h"
#include "internal/tasksync/todoist/adapter.h"
#include "internal/tasksync/tools.h"
#include "internal/vault/file_service.h"
#include "internal/vault/integrations.h"
#include "internal/vault/permissions.h"

namespace zz::app {

inline constexpr Sentinel ErrTaskSyncInProgress{"a task sync pass is already in progress"};
inline constexpr const char* kTaskSyncStateRelPath = ".zedizedu/tasksync/state.json";
inline constexpr const char* kTaskSyncSeparateList = "Zarovarazuvu";

// What TaskSyncStatus shows.
struct TaskSyncStatusView {
  bool enabled = false;
  bool syncNoteTasks = false;
  std::string checklistFilter = "due_or_flagged";
  bool googleReady = false;
  std::vector<tasksync::ConnectionRecord> connections;
  std::string lastSyncAt;
  bool stateUnreadable = false;
  std::string stateRelPath = kTaskSyncStateRelPath;
  bool deletesHeldBack = false;
  std::string lastError;
  std::vector<tasksync::CapabilityNotice> notices;
};
void to_json(Json& j, const TaskSyncStatusView& v);

// The JSON text TaskSyncConfirmConnection takes.
struct TaskSyncConfirmRequest {
  std::string connectionId;
  tasksync::ProviderID provider;
  tasksync::PresetID preset;
  std::string accountLabel;
  std::string remoteListId;
  std::string remoteListTitle;
  bool createSeparateList = false;
  bool syncNoteChecklists = false;
};

// The Todoist adapter at the service, or in a test build at the "todoist"
// peer: every connection to the API goes to its loopback port, trusting its
// certificate authority.
tasksync::todoist::AdapterOptions todoistAdapterOptions(const TestPeers& peers);

class TaskSyncFeature final : public Feature {
 public:
  struct Deps {
    vault::FileService* files = nullptr;
    vault::IntegrationsService* integrations = nullptr;
    vault::PermissionsService* permissions = nullptr;
    // The Google Tasks client, or null; and whether Google sign-in is
    // connected.
    std::function<std::shared_ptr<googletasks::Service>()> googleTasks{};
    std::function<bool()> googleReady{};
    // The Todoist adapter's options; empty: the service itself.
    tasksync::todoist::AdapterOptions todoist{};
    // For tests: the clock of the engines and the zone of quick add.
    std::function<SysTime()> now{};
    const date::time_zone* zone = nullptr;
  };

  TaskSyncFeature(Host& host, Deps deps);
  // Over the open vault, the Google Tasks client and Todoist (or its test
  // peer).
  TaskSyncFeature(Host& host, const VaultPorts& vault, const GoogleServices& google);
  ~TaskSyncFeature() override;

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Deletes the secrets of abandoned previews, registers
  // "task-sync-periodic" every 900 seconds.
  void Start(const Context& ctx) override;
  // Waits for the background passes (the background context ends them).
  void Stop(const Context& ctx) override;
  void AddTools(aitools::Registry& registry) override;

  // ---- Bound operations.
  Result<TaskSyncStatusView> TaskSyncStatus(const Context& ctx);
  Result<std::vector<tasksync::CanonicalTask>> TaskSyncListTasks(const Context& ctx);
  Result<tasksync::CanonicalTask> TaskSyncQuickAdd(const Context& ctx, std::string text);
  Result<tasksync::CanonicalTask> TaskSyncToggleTask(const Context& ctx, std::string id, bool completed);
  Result<> TaskSyncDeleteTask(const Context& ctx, std::string id);
  Result<tasksync::DryRunPlan> TaskSyncPreviewGoogleTasks(const Context& ctx);
  Result<tasksync::DryRunPlan> TaskSyncConnectTodoistToken(const Context& ctx, std::string token);
  Result<tasksync::RunResult> TaskSyncConfirmConnection(const Context& ctx, std::string requestJSON);
  Result<> TaskSyncDisconnect(const Context& ctx, std::string connectionId);
  Result<tasksync::RunResult> TaskSyncRunNow(const Context& ctx);

  // ---- Runs.
  // One pass, or ErrTaskSyncInProgress at once while another runs.
  Result<tasksync::RunResult> runTaskSyncSerialized(const Context& ctx);
  // The scheduled job: a pass when the switch is on and a vault is open; a
  // pass already running counts as success.
  Result<> runTaskSyncScheduled(const Context& ctx);
  // Starts a pass on a task of its own when the switch is on.
  void triggerOpportunisticTaskSync();
  // Waits until no background pass started by this feature runs.
  void waitForBackgroundRuns();

  // With providers: the scanner leaves out the notes the user withholds from
  // outside services.
  Result<tasksync::Engine> buildTaskSyncEngine(bool withProviders);
  bool taskSyncRunning() const { return taskSyncRunning_.load(); }
  // How many background passes were started.
  int backgroundRunsStarted() const { return backgroundStarted_.load(); }
  tasksync::ToolDeps taskSyncTools();

 private:
  vault::TaskSyncSettings taskSyncConfigSnapshot();
  bool enabled();
  Result<> requireTaskSyncEnabled();
  Result<> enableTaskSyncProviderInConfig(const tasksync::ProviderID& provider, bool syncNoteChecklists);
  Result<tasksync::RemoteList> resolveConfirmedList(const Context& ctx, const TaskSyncConfirmRequest& req);
  void recordTaskSyncOutcome(const Result<tasksync::RunResult>& r);
  std::shared_ptr<tasksync::TokenStore> taskSyncTokenStore();
  std::shared_ptr<tasksync::todoist::Adapter> taskSyncTodoistAdapter();
  // The test of a note that no outside service and no model may see (in an
  // AI-excluded folder, with an excluded tag, or a health note), over one
  // reading of the permission settings; empty without them.
  std::function<bool(const std::string& relPath, std::string_view content)> withholdTest();
  // Secrets stored for previews that were never confirmed.
  void rememberPendingSecret(const std::string& connectionID);
  void dropAbandonedSecrets(const std::string& keep = "");

  Host& host_;
  Deps deps_;
  std::atomic<bool> taskSyncRunning_{false};
  // Guards the three status fields. A leaf lock.
  std::mutex taskSyncMu_;
  bool taskSyncStateUnreadable_ = false;
  bool taskSyncDeletesHeldBack_ = false;
  std::string taskSyncLastErr_;
  // Guards the pending-secrets file. A leaf lock.
  std::mutex pendingMu_;
  // Guards background_. A leaf lock.
  std::mutex backgroundMu_;
  struct Background {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<Background> background_;
  std::atomic<int> backgroundStarted_{0};
};

}  // namespace zz::app
