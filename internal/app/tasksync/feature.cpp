/*
 * Keeps the tasks in the vault's notes in step with outside task services, and offers this to the
 * app's bridge, the scheduler and the AI tools. Operations on tasks build a new engine from the
 * current settings, permissions and vault path. Connecting takes two steps: a preview makes a
 * connection id, and confirming it records the connection and runs the first sync. Runs started by
 * the user, the timer, a local edit or a tool all pass through runTaskSyncSerialized, which admits
 * one at a time and keeps the outcome for the status. Separate mutexes guard that outcome, the
 * background threads and the file of pending secrets.
 */
#include "internal/app/tasksync/feature.h"

#include <fstream>

#include "base/fs.h"
#include "base/text.h"
#include "internal/aitools/tool.h"
#include "internal/app/tasksync/scanner.h"
#include "internal/applog/applog.h"
#include "internal/automation/next_run.h"
#include "internal/automation/scheduler.h"
#include "internal/bridge/bridge.h"
#include "internal/tasksync/google/adapter.h"
#include "internal/vault/atomic.h"
#include "internal/vault/frontmatter.h"
#include "internal/vault/note_errors.h"

namespace zz::app {

using tasksync::CanonicalTask;
using tasksync::DryRunPlan;
using tasksync::RunResult;

namespace {

// Fifteen minutes between the scheduled runs.
constexpr auto kTaskSyncEvery = std::chrono::seconds(900);
// Holds connection ids only; the tokens themselves are in the keychain. It lives in the config
// directory and not in a vault, so ids survive a restart and a change of vault.
constexpr const char* kPendingSecretsFile = "tasksync-pending-secrets.json";
constexpr const char* kGoogleFirst = "connect your Google account first in Settings -> Google";

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

// A member of the confirm request: absent or null keeps the default.
template <class T>
Result<> readMember(const Json& j, const char* key, T& out) {
  // A member of the wrong type is an error and not a silent default: "createSeparateList": "yes"
  // answers "createSeparateList must be a boolean". The output is written only after the check, so
  // a refused member leaves it as it was.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  // Handles bool and string only. A member of another type would need a branch of its own here, as
  // everything else is checked as a string.
  if constexpr (std::is_same_v<T, bool>) {
    if (!it->is_boolean()) return Errorf("{} must be a boolean", key);
  } else {
    if (!it->is_string()) return Errorf("{} must be a string", key);
  }
  out = it->get<T>();
  return {};
}

// Checks shape and types only, and ignores members it doesn't know. Whether the required texts are
// filled in is decided in TaskSyncConfirmConnection.
Result<TaskSyncConfirmRequest> decodeConfirmRequest(std::string_view text) {
  auto j = TRY(ParseJson(text));
  if (!j.is_object()) return Error("want a JSON object");
  TaskSyncConfirmRequest r;
  TRY(readMember(j, "connectionId", r.connectionId));
  TRY(readMember(j, "provider", r.provider));
  TRY(readMember(j, "preset", r.preset));
  TRY(readMember(j, "accountLabel", r.accountLabel));
  TRY(readMember(j, "remoteListId", r.remoteListId));
  TRY(readMember(j, "remoteListTitle", r.remoteListTitle));
  TRY(readMember(j, "createSeparateList", r.createSeparateList));
  TRY(readMember(j, "syncNoteChecklists", r.syncNoteChecklists));
  return r;
}

}  // namespace

// Connections and notices start as empty arrays, so a reader gets a list even when there is
// nothing in it.
void to_json(Json& j, const TaskSyncStatusView& v) {
  j = Json{{"enabled", v.enabled},
           {"syncNoteTasks", v.syncNoteTasks},
           {"checklistFilter", v.checklistFilter},
           {"googleReady", v.googleReady},
           {"connections", Json::array()},
           {"lastSyncAt", v.lastSyncAt},
           {"stateUnreadable", v.stateUnreadable},
           {"stateRelPath", v.stateRelPath},
           {"deletesHeldBack", v.deletesHeldBack},
           {"lastError", v.lastError},
           {"notices", Json::array()}};
  for (const auto& c : v.connections) j["connections"].push_back(c);
  for (const auto& n : v.notices) j["notices"].push_back(n);
}

tasksync::todoist::AdapterOptions todoistAdapterOptions(const TestPeers& peers) {
  tasksync::todoist::AdapterOptions o;
  if (const TestPeer* fake = peers.find("todoist")) {
    o.ConnectToLoopbackPort = fake->port;
    o.CAFile = fake->caFile;
  }
  return o;
}

TaskSyncFeature::TaskSyncFeature(Host& host, Deps deps) : host_(host), deps_(std::move(deps)) {}

// The deps are given by position and must follow the field order of Deps. The lambdas hold a
// reference to the Google services, which therefore have to outlive this feature.
TaskSyncFeature::TaskSyncFeature(Host& host, const VaultPorts& vault, const GoogleServices& google)
    : TaskSyncFeature(host, Deps{vault.files,
                                 vault.integrations,
                                 vault.permissions,
                                 [&google] { return google.tasks(); },
                                 [&google] { return google.connected(); },
                                 todoistAdapterOptions(host.peers()),
                                 {},
                                 nullptr}) {}

// The background threads use this object, so they are joined before its members are destroyed.
TaskSyncFeature::~TaskSyncFeature() { waitForBackgroundRuns(); }

// The strings are the names used by callers across the bridge, so renaming a method must leave its
// string alone.
void TaskSyncFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(*this)
      .bind("TaskSyncStatus", &TaskSyncFeature::TaskSyncStatus)
      .bind("TaskSyncListTasks", &TaskSyncFeature::TaskSyncListTasks)
      .bind("TaskSyncQuickAdd", &TaskSyncFeature::TaskSyncQuickAdd)
      .bind("TaskSyncToggleTask", &TaskSyncFeature::TaskSyncToggleTask)
      .bind("TaskSyncDeleteTask", &TaskSyncFeature::TaskSyncDeleteTask)
      .bind("TaskSyncPreviewGoogleTasks", &TaskSyncFeature::TaskSyncPreviewGoogleTasks)
      .bind("TaskSyncConnectTodoistToken", &TaskSyncFeature::TaskSyncConnectTodoistToken)
      .bind("TaskSyncConfirmConnection", &TaskSyncFeature::TaskSyncConfirmConnection)
      .bind("TaskSyncDisconnect", &TaskSyncFeature::TaskSyncDisconnect)
      .bind("TaskSyncRunNow", &TaskSyncFeature::TaskSyncRunNow);
}

void TaskSyncFeature::Start(const Context&) {
  // No preview of this session can be open yet, so a pending id that is not among the vault's
  // connections is a leftover and its secret can go.
  dropAbandonedSecrets();
  if (auto sched = host_.scheduler()) {
    // The job keeps a pointer to this feature, so it must not run after the feature is gone.
    // Without a scheduler, syncs come only from the user, local edits and the tools.
    sched->Register({"task-sync-periodic", automation::everyInterval(kTaskSyncEvery),
                     [this](const Context& c) { return runTaskSyncScheduled(c); }});
  }
}

// Waits for running syncs to finish. The destructor does the same again, which is harmless because
// the list is then empty.
void TaskSyncFeature::Stop(const Context&) { waitForBackgroundRuns(); }

void TaskSyncFeature::AddTools(aitools::Registry& registry) { registry.RegisterAll(tasksync::Tools(taskSyncTools())); }

// ---- Settings and the engine.

vault::TaskSyncSettings TaskSyncFeature::taskSyncConfigSnapshot() {
  // Returns a copy made under the lock, so callers can use it without holding anything. Settings
  // that are absent or can't be loaded give the defaults instead of an error.
  if (!deps_.integrations) return {};
  std::lock_guard lk(deps_.integrations->lock());
  auto c = deps_.integrations->loadIntegrationsLocked();
  return c ? c->taskSync : vault::TaskSyncSettings{};
}

bool TaskSyncFeature::enabled() { return taskSyncConfigSnapshot().enabled; }

Result<> TaskSyncFeature::requireTaskSyncEnabled() {
  // Operations that reach a service call this first, so with the switch off they end before any
  // network or keychain access.
  if (!enabled()) return Error(vault::ErrIntegrationOff);
  return {};
}

std::shared_ptr<tasksync::TokenStore> TaskSyncFeature::taskSyncTokenStore() {
  return std::make_shared<tasksync::KeyringTokenStore>(host_.secrets());
}

std::shared_ptr<tasksync::todoist::Adapter> TaskSyncFeature::taskSyncTodoistAdapter() {
  return std::make_shared<tasksync::todoist::Adapter>(deps_.todoist);
}

TaskSyncVaultScanner::Withhold TaskSyncFeature::withholdTest() {
  // An empty function means that nothing is withheld. That is a different answer from the one
  // below for settings that can't be read, where everything is.
  if (!deps_.permissions || !deps_.files) return {};
  auto read = deps_.permissions->PermissionsGet();
  // Settings that cannot be read withhold every note.
  if (!read) return [](const std::string&, std::string_view) { return true; };
  // The permissions and the vault path are copied into the test, so one scan judges all its notes
  // by the same settings even if they change meanwhile.
  return [p = *read, vault = deps_.files->VaultPath()](const std::string& relPath, std::string_view content) {
    const auto front = vault::ParseFrontMatter(content).frontMatter;
    return vault::isNoteExcludedByPermissions(p, vault, (vault / relPath).string(), front);
  };
}

// The flag separates local work from work that may leave the device. Without providers the scanner
// sees every note and no service is registered. With them, notes excluded by the permissions are
// withheld, and services are added only while sync is enabled.
Result<tasksync::Engine> TaskSyncFeature::buildTaskSyncEngine(bool withProviders) {
  if (!deps_.files) return Error(vault::ErrNoVaultOpen);
  const std::string root = trimmed(deps_.files->VaultPath().string());
  if (root.empty()) return Error(vault::ErrNoVaultOpen);
  const auto cfg = taskSyncConfigSnapshot();
  tasksync::EngineOptions o;
  // The state lies inside the vault, so each vault has its own connections and history of syncs.
  o.StatePath = vault::metaPath(root, "tasksync/state.json");
  o.Scanner = std::make_shared<TaskSyncVaultScanner>(*deps_.files, withProviders ? withholdTest() : nullptr);
  o.Tokens = taskSyncTokenStore();
  if (withProviders && cfg.enabled) {
    if (auto svc = deps_.googleTasks ? deps_.googleTasks() : nullptr) {
      o.Providers["google_tasks"] =
          std::make_shared<tasksync::google::Adapter>(googletasks::NewServiceClient(std::move(svc)));
    }
    o.Providers["todoist"] = taskSyncTodoistAdapter();
  }
  o.SyncNoteChecklists = cfg.syncNoteChecklists;
  // The same fallback is written to the settings in enableTaskSyncProviderInConfig; the two should
  // stay alike.
  o.NoteChecklistFilter = cfg.noteChecklistFilter.empty() ? "due_or_flagged" : cfg.noteChecklistFilter;
  if (deps_.now) o.Now = deps_.now;
  o.Zone = deps_.zone;
  // Unreadable permission settings count as every write off.
  o.TasksWriteAllowed = !deps_.permissions || deps_.permissions->currentPermissions().tasksWriteAllowed;
  return tasksync::NewEngine(std::move(o));
}

Result<> TaskSyncFeature::enableTaskSyncProviderInConfig(const tasksync::ProviderID& provider,
                                                         bool syncNoteChecklists) {
  if (!deps_.integrations) return Error("integration settings are unavailable");
  auto path = TRY(deps_.integrations->integrationsPath());
  // Held from the load to the write, so a change made to other settings in between can't be lost.
  std::lock_guard lk(deps_.integrations->lock());
  auto cfg = TRY(deps_.integrations->loadIntegrationsLocked());
  auto& ts = cfg.taskSync;
  ts.enabled = true;
  ts.syncNoteChecklists = syncNoteChecklists;
  if (ts.noteChecklistFilter.empty()) ts.noteChecklistFilter = "due_or_flagged";
  auto& p = ts.providers;
  if (provider == "google_tasks") p.googleTasks = true;
  if (provider == "microsoft_todo") p.microsoftToDo = true;
  if (provider == "caldav") p.caldav = true;
  if (provider == "todoist") p.todoist = true;
  if (provider == "ticktick") p.ticktick = true;
  if (provider == "apple_eventkit") p.appleReminders = true;
  return vault::writeIntegrationsFile(path, cfg);
}

// ---- Bound operations.

Result<TaskSyncStatusView> TaskSyncFeature::TaskSyncStatus(const Context&) {
  // Puts together the settings, the outcome of the last run and the vault's state file. Problems
  // are reported inside the view and not as an error, so the caller always has something to show.
  TaskSyncStatusView v;
  const auto cfg = taskSyncConfigSnapshot();
  v.enabled = cfg.enabled;
  v.syncNoteTasks = cfg.syncNoteChecklists;
  if (!cfg.noteChecklistFilter.empty()) v.checklistFilter = cfg.noteChecklistFilter;
  v.googleReady = deps_.googleReady && deps_.googleReady();
  {
    // Released before the state file is read, so a run that is recording its outcome doesn't wait
    // for the disk.
    std::lock_guard lk(taskSyncMu_);
    v.stateUnreadable = taskSyncStateUnreadable_;
    v.deletesHeldBack = taskSyncDeletesHeldBack_;
    v.lastError = taskSyncLastErr_;
  }
  const std::string root = deps_.files ? trimmed(deps_.files->VaultPath().string()) : "";
  if (root.empty()) return v;
  auto st = tasksync::LoadState(vault::metaPath(root, "tasksync/state.json"));
  if (!st) {
    // The file may have become unreadable since the last run, so the flag is set here too. An
    // error already recorded by a run is kept in preference to this one.
    if (st.error().Is(tasksync::ErrStateUnreadable)) {
      v.stateUnreadable = true;
      if (v.lastError.empty()) v.lastError = applog::sanitizeForLog(st.error().Message());
    }
    return v;
  }
  v.connections = st->Connections;
  v.notices = st->Notices;
  v.lastSyncAt = st->LastSyncAt;
  return v;
}

Result<std::vector<CanonicalTask>> TaskSyncFeature::TaskSyncListTasks(const Context& ctx) {
  // The user's own list reads every plain note; no service is reached.
  auto engine = buildTaskSyncEngine(false);
  // No open vault means no tasks to show, so the caller gets an empty list and not an error.
  if (!engine) return std::vector<CanonicalTask>{};
  return engine->ListTasks(ctx);
}

Result<CanonicalTask> TaskSyncFeature::TaskSyncQuickAdd(const Context& ctx, std::string text) {
  // Works on the vault alone, so the answer doesn't wait for a service. The background run started
  // afterwards carries the change to the connected lists.
  auto engine = TRY(buildTaskSyncEngine(false));
  auto task = TRY(engine.QuickAdd(ctx, text));
  triggerOpportunisticTaskSync();
  return task;
}

Result<CanonicalTask> TaskSyncFeature::TaskSyncToggleTask(const Context& ctx, std::string id, bool completed) {
  // Follows the same path as quick add: changed locally first, sent by the background run.
  auto engine = TRY(buildTaskSyncEngine(false));
  auto task = TRY(engine.ToggleTask(ctx, trimmed(id), completed));
  triggerOpportunisticTaskSync();
  return task;
}

Result<> TaskSyncFeature::TaskSyncDeleteTask(const Context& ctx, std::string id) {
  // Read once, so the permission check and the choice of engine agree. With sync on, the delete
  // may reach the services and needs the permission for it. With sync off it is purely local.
  // Unlike adding and toggling, it starts no background run.
  const bool on = enabled();
  if (on && deps_.permissions && !deps_.permissions->currentPermissions().allowTwoWaySyncDeletes) {
    return Error(vault::ErrSyncDeletesOff);
  }
  auto engine = TRY(buildTaskSyncEngine(on));
  return engine.DeleteTask(ctx, trimmed(id));
}

Result<DryRunPlan> TaskSyncFeature::TaskSyncPreviewGoogleTasks(const Context& ctx) {
  TRY(requireTaskSyncEnabled());
  auto svc = deps_.googleTasks ? deps_.googleTasks() : nullptr;
  // A missing googleReady callback doesn't block the preview; only one that answers false does.
  if (!svc || (deps_.googleReady && !deps_.googleReady())) return Error(kGoogleFirst);
  auto engine = TRY(buildTaskSyncEngine(true));
  auto id = TRY(tasksync::NewConnectionID());
  // The connection carries no token, as access comes from the Google service itself. So nothing is
  // stored for this id, and it needs no pending entry.
  return engine.PreviewConnection(ctx, "google_tasks", "Google Account", "", tasksync::Conn{id, "", "", "", ""});
}

Result<DryRunPlan> TaskSyncFeature::TaskSyncConnectTodoistToken(const Context& ctx, std::string token) {
  TRY(requireTaskSyncEnabled());
  token = trimmed(token);
  // Checked before anything is stored, so a token the service refuses never reaches the keychain.
  TRY(taskSyncTodoistAdapter()->ValidateToken(ctx, token));
  auto engine = TRY(buildTaskSyncEngine(true));
  auto id = TRY(tasksync::NewConnectionID());
  auto tokens = taskSyncTokenStore();
  // Noted before the secret is saved. If the app stops between the two steps, a pending id without
  // a secret is left. In the other order a secret could remain that no list mentions.
  rememberPendingSecret(id);
  if (auto saved = tokens->SaveSecret(id, token); !saved) {
    return saved.error().Wrap("failed to store Todoist token in OS keychain");
  }
  auto plan = engine.PreviewConnection(ctx, "todoist", "Todoist", "", tasksync::Conn{id, "", token, "", ""});
  // A failed preview can't be confirmed, so its secret is deleted at once. The id stays in the
  // pending file, and the next dropAbandonedSecrets deals with it.
  if (!plan) {
    (void)tokens->DeleteSecret(id);
    return plan.error();
  }
  return plan;
}

Result<tasksync::RemoteList> TaskSyncFeature::resolveConfirmedList(const Context& ctx,
                                                                   const TaskSyncConfirmRequest& req) {
  const std::string id = trimmed(req.connectionId);
  // The token was stored under this id by the preview, so confirming works only with the id that
  // the preview used.
  if (req.createSeparateList && req.provider == "todoist") {
    auto token = TRY(taskSyncTokenStore()->LoadSecret(id));
    return taskSyncTodoistAdapter()->EnsureContainer(ctx, tasksync::Conn{id, req.preset, token, "", ""},
                                                     kTaskSyncSeparateList);
  }
  if (req.createSeparateList && req.provider == "google_tasks") {
    auto svc = deps_.googleTasks ? deps_.googleTasks() : nullptr;
    if (!svc) return Error("google tasks is not connected");
    tasksync::google::Adapter adapter(googletasks::NewServiceClient(std::move(svc)));
    return adapter.EnsureContainer(ctx, tasksync::Conn{id, req.preset, "", "", ""}, kTaskSyncSeparateList);
  }
  // The user picked an existing list, so its id and title are taken as given.
  return tasksync::RemoteList{req.remoteListId, req.remoteListTitle, false};
}

Result<RunResult> TaskSyncFeature::TaskSyncConfirmConnection(const Context& ctx, std::string requestJSON) {
  TRY(requireTaskSyncEnabled());
  auto req = decodeConfirmRequest(requestJSON);
  if (!req) return req.error().Wrap("invalid connection request");
  const std::string id = trimmed(req->connectionId);
  if (id.empty() || trimmed(req->provider).empty()) return Error("connectionId and provider are required");
  // An empty list would sync a whole Todoist account, or Google's default list.
  if (!req->createSeparateList && trimmed(req->remoteListId).empty()) return Error("remoteListId is required");
  // Written before the engine is built, because buildTaskSyncEngine copies the checklist choice
  // from the settings. In the other order the engine would still have the old choice.
  TRY(enableTaskSyncProviderInConfig(req->provider, req->syncNoteChecklists));
  auto engine = TRY(buildTaskSyncEngine(true));
  // Resolved before the record is filled, so that the record holds the id of the actual list, also
  // when it was made just now.
  auto list = TRY(resolveConfirmedList(ctx, *req));
  tasksync::ConnectionRecord rec;
  rec.ID = id;
  rec.Provider = req->provider;
  rec.Preset = req->preset;
  rec.AccountLabel = req->accountLabel;
  rec.CollectionID = tasksync::kPrimaryCollection;
  rec.RemoteListID = list.ID;
  rec.RemoteListTitle = list.Title;
  TRY(engine.UpsertConnection(ctx, rec));
  // Must come after UpsertConnection. The state then lists this id, so it leaves the pending file
  // and its secret stays. Called earlier, it would delete the token that has just been confirmed.
  dropAbandonedSecrets();
  // If another run is going, this answers ErrTaskSyncInProgress although the connection has been
  // saved; a later run picks it up.
  return runTaskSyncSerialized(ctx);
}

Result<> TaskSyncFeature::TaskSyncDisconnect(const Context& ctx, std::string connectionId) {
  TRY(requireTaskSyncEnabled());
  auto engine = TRY(buildTaskSyncEngine(true));
  TRY(engine.Disconnect(ctx, trimmed(connectionId)));
  dropAbandonedSecrets();
  return {};
}

Result<RunResult> TaskSyncFeature::TaskSyncRunNow(const Context& ctx) {
  // Unlike the scheduled run, this tells the caller when sync is off or another run is going.
  TRY(requireTaskSyncEnabled());
  return runTaskSyncSerialized(ctx);
}

// ---- Runs.

Result<RunResult> TaskSyncFeature::runTaskSyncSerialized(const Context& ctx) {
  bool idle = false;
  // A second run is refused and not queued. The exchange tests and sets the flag in one step, so
  // two threads can't both get past it.
  if (!taskSyncRunning_.compare_exchange_strong(idle, true)) return Error(ErrTaskSyncInProgress);
  // Clears the flag on every way out, including the early return when the engine can't be built.
  // It is set up only after the flag was won, so a refused call can't clear the flag of the run in
  // progress.
  struct Release {
    std::atomic<bool>& flag;
    ~Release() { flag.store(false); }
  } release{taskSyncRunning_};
  // A failure here returns before anything is recorded, so the status keeps the outcome of the
  // last run that got started.
  auto engine = TRY(buildTaskSyncEngine(true));
  auto result = engine.RunOnce(ctx);
  auto scanner = std::dynamic_pointer_cast<TaskSyncVaultScanner>(engine.Options().Scanner);
  // Added behind the engine's own errors. The status shows only the first error, so the cap
  // appears there when nothing else went wrong.
  if (result && scanner && scanner->HitCap()) result->Errors.push_back(kTaskSyncCapError);
  recordTaskSyncOutcome(result);
  return result;
}

void TaskSyncFeature::recordTaskSyncOutcome(const Result<RunResult>& r) {
  std::lock_guard lk(taskSyncMu_);
  if (!r) {
    taskSyncStateUnreadable_ = r.error().Is(tasksync::ErrStateUnreadable);
    // A failed run can carry the result it had reached as part of its error. Held-back deletes are
    // taken from that, and without such a result the flag is cleared.
    const RunResult* partial = r.error().As<RunResult>();
    taskSyncDeletesHeldBack_ = partial && partial->DeletesHeldBack;
    taskSyncLastErr_ = applog::sanitizeForLog(r.error().Message());
    return;
  }
  taskSyncStateUnreadable_ = false;
  taskSyncDeletesHeldBack_ = r->DeletesHeldBack;
  // Only the first error is kept. A run without errors clears the text left by an earlier one.
  taskSyncLastErr_ = r->Errors.empty() ? "" : applog::sanitizeForLog(r->Errors.front());
}

Result<> TaskSyncFeature::runTaskSyncScheduled(const Context& ctx) {
  if (!enabled() || !deps_.files || trimmed(deps_.files->VaultPath().string()).empty()) return {};
  auto r = runTaskSyncSerialized(ctx);
  // The vault may be closed after the check above, and another run may be going. Neither is a
  // fault of the job, so both count as nothing to do.
  if (!r && (r.error().Is(ErrTaskSyncInProgress) || r.error().Is(vault::ErrNoVaultOpen))) return {};
  if (!r) return r.error();
  return {};
}

void TaskSyncFeature::triggerOpportunisticTaskSync() {
  if (!enabled()) return;
  std::lock_guard lk(backgroundMu_);
  // Finished threads are joined here, so the list doesn't grow with each edit. The flag is set as
  // a thread's last step, so these joins return almost at once.
  std::erase_if(background_, [](Background& b) {
    if (!b.done->load()) return false;
    b.thread.join();
    return true;
  });
  // Shared between the thread and its entry, so it stays valid when the vector moves or drops the
  // entry.
  auto done = std::make_shared<std::atomic<bool>>(false);
  std::thread t([this, done] {
    // Uses the host's context and not the request's, as the run goes on after the call that
    // started it has answered.
    auto r = runTaskSyncSerialized(host_.backgroundContext());
    if (!r && !r.error().Is(ErrTaskSyncInProgress)) {
      host_.log().Debug("opportunistic task sync skipped", "err", applog::sanitizeForLog(r.error().Message()));
    }
    done->store(true);
  });
  background_.push_back({std::move(t), done});
  ++backgroundStarted_;
}

void TaskSyncFeature::waitForBackgroundRuns() {
  std::vector<Background> runs;
  {
    std::lock_guard lk(backgroundMu_);
    // The threads are taken out under the lock and joined outside it, so the lock isn't held for
    // the length of a sync.
    runs.swap(background_);
  }
  for (auto& b : runs) b.thread.join();
}

tasksync::ToolDeps TaskSyncFeature::taskSyncTools() {
  tasksync::ToolDeps d;
  d.Enabled = [this] { return deps_.integrations && deps_.integrations->integrationEnabled("taskSync"); };
  d.DisabledErr = Error(vault::ErrIntegrationOff);
  // Built with providers, which brings the withhold test with it, so the tools don't see tasks
  // from notes that the permissions exclude.
  d.Engine = [this] { return buildTaskSyncEngine(true); };
  d.RunSync = [this](const Context& ctx) { return runTaskSyncSerialized(ctx); };
  d.NoteHiddenFromAI = [this](const std::string& relPath) {
    auto withhold = withholdTest();
    // Also covers the case without a file service, for which withholdTest returns nothing, so
    // files can be used below without a check.
    if (!withhold) return false;
    auto content = deps_.files->ReadFile(deps_.files->VaultPath() / relPath);
    // A note that cannot be read now cannot be judged: withheld.
    return !content || withhold(relPath, *content);
  };
  return d;
}

// ---- Secrets of previews never confirmed.

namespace {

// Never fails: a missing file, broken JSON or something other than an array counts as no pending
// ids, and entries that are not strings are skipped.
std::vector<std::string> readPending(const fs::path& file) {
  std::vector<std::string> ids;
  auto text = base::readWholeFile(file);
  if (!text) return ids;
  auto j = ParseJson(*text);
  if (!j || !j->is_array()) return ids;
  for (const auto& v : *j) {
    if (v.is_string()) ids.push_back(v.get<std::string>());
  }
  return ids;
}

void writePending(const fs::path& file, const std::vector<std::string>& ids) {
  // No ids means no file, so an empty list is not left behind. The error code keeps a failed
  // removal from throwing.
  if (ids.empty()) {
    std::error_code ec;
    fs::remove(file, ec);
    return;
  }
  // Both the directory and the file are open to the owner only. A failure here goes unreported,
  // and the caller carries on.
  if (!base::EnsurePrivateDir(file.parent_path(), 0700)) return;
  (void)base::atomicWriteFile(file, DumpJson(Json(ids)), 0600);
}

}  // namespace

void TaskSyncFeature::rememberPendingSecret(const std::string& connectionID) {
  // Held over reading, adding and writing, so two previews at the same time can't lose each
  // other's id.
  std::lock_guard lk(pendingMu_);
  const fs::path file = host_.configDir() / kPendingSecretsFile;
  auto ids = readPending(file);
  ids.push_back(connectionID);
  writePending(file, ids);
}

// Sorts the pending ids into three groups. With a, b and c pending, a connected and b passed as
// keep, a leaves the file but its secret stays, b remains pending with its secret, and the secret
// of c is deleted.
void TaskSyncFeature::dropAbandonedSecrets(const std::string& keep) {
  std::lock_guard lk(pendingMu_);
  const fs::path file = host_.configDir() / kPendingSecretsFile;
  auto ids = readPending(file);
  // Without pending ids there is no need to load the state or touch the keychain.
  if (ids.empty()) return;
  std::set<std::string> connected;
  const std::string root = deps_.files ? trimmed(deps_.files->VaultPath().string()) : "";
  if (!root.empty()) {
    auto st = tasksync::LoadState(vault::metaPath(root, "tasksync/state.json"));
    if (!st) return;  // which secrets belong to connections is unknown now
    for (const auto& c : st->Connections) connected.insert(c.ID);
  }
  auto tokens = taskSyncTokenStore();
  std::vector<std::string> still;
  for (const auto& id : ids) {
    if (connected.count(id)) continue;  // confirmed: no longer pending
    if (id == keep) {
      still.push_back(id);
      continue;
    }
    // An id whose secret could not be deleted stays in the file, so the next call tries again.
    if (!tokens->DeleteSecret(id)) still.push_back(id);
  }
  writePending(file, still);
}

}  // namespace zz::app
