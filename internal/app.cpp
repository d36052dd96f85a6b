/*
 * Builds the application object, starts and stops its background work, and passes dialog, event
 * and URL requests to the platform. The constructor creates the services in dependency order and
 * links them with callbacks that find their target when called. startup derives a cancellable
 * context and starts the queue, scheduler, module clusters and pollers; shutdown cancels that
 * context first and then stops them. Services, pollers and AI config live in a shared State under
 * separate mutexes, and code copies a shared_ptr under the lock and uses it after release.
 */
#include "internal/app.h"

#include <system_error>

#include "base/pool.h"
#include "base/text.h"
#include "base/userdirs.h"
#include "internal/adapter_crypto.h"
#include "internal/app_state.h"
#include "internal/automation/scheduler.h"
#include "internal/bind_files.h"
#include "internal/bind_search.h"
#include "internal/bind_vault.h"
#include "internal/bind_keybackup.h"
#include "internal/vault/file_ops.h"
#include "internal/vault/file_service.h"
#include "internal/vault/watcher.h"
#include "base/fs.h"
#include "internal/vault/history.h"
#include "internal/adapter_vault.h"
#include "internal/vault/approvals.h"
#include "internal/vault/integrations.h"
#include "internal/vault/permissions.h"

namespace zz::app {

namespace {

fs::path computeConfigDir() {
  // An empty directory counts as none; joined with the name below it would give a path relative to
  // the working directory.
  if (auto dir = base::UserConfigDir(); dir && !dir->empty()) return *dir / "zariva-zedizedu";
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / "zariva-zedizedu";
}

// The cluster's manager with its modules registered in order, or nothing.
std::unique_ptr<zividiv::Manager> buildModuleManager(applog::Logger& log, const std::string& cluster,
                                                     const std::vector<std::shared_ptr<zividiv::Module>>& modules) {
  auto mgr = zividiv::NewManager();
  if (!mgr) {
    log.Error("failed to create modules manager", "cluster", cluster, "err", mgr.error());
    return nullptr;
  }
  for (const auto& m : modules) {
    // One refused module gives up the whole cluster. The caller then holds a null manager, and
    // startCluster returns at once for it.
    if (auto ok = (*mgr)->RegisterModule(m); !ok) {
      const Error err = ok.error().WrapAs("failed to register " + (m ? m->Name() : std::string("<nil>")) +
                                          " module: " + ok.error().Message());
      log.Error("failed to register modules", "cluster", cluster, "err", err);
      return nullptr;
    }
  }
  return std::move(*mgr);
}

}  // namespace

// The table and the google vector are parallel: index i names the same service in both. The result
// is null for an unknown module and also for a known one that startCluster has not resolved.
CloudServiceRef App::State::googleService(std::string_view module) const {
  const auto& table = googleClusterServices();
  std::lock_guard lk(servicesMu);
  for (std::size_t i = 0; i < table.size() && i < google.size(); ++i) {
    if (table[i].module == module) return google[i];
  }
  return nullptr;
}

App::App(AppPlatform p, AppTimings t) : platform_(std::move(p)), timings_(std::move(t)), s_(std::make_shared<State>()) {
  // A default object stands in when the platform brings none, so the rest of the code can
  // dereference neighbours without a check.
  s_->neighbours = platform_.neighbours ? platform_.neighbours : std::make_shared<Neighbours>();
  s_->log = platform_.log;
  // The slots are sized here because startCluster stores by index; they stay null until then.
  s_->google.resize(googleClusterServices().size());
  s_->icloud.resize(icloudClusterServices().size());

  configDir_ = computeConfigDir();
  recordingsDir_ = configDir_ / "recordings";
  s_->updater = updater::Service::NewService();
  s_->analytics = analytics::Service::NewService(configDir_);
  permissionsDir_ = configDir_;
  s_->googleMgr = buildModuleManager(s_->logger(), "google", s_->neighbours->googleModules());
  s_->icloudCloudKitMgr = buildModuleManager(s_->logger(), "icloud-cloudkit", s_->neighbours->icloudCloudKitModules());
  s_->codeRunner = std::make_unique<CodeRunner>(
      [this](const Context& ctx, const std::string& tool, const std::string& args) {
        return ConfirmToolCall(ctx, tool, args);
      },
      platform::NewProcessRunner());
  noteCrypto_ = std::make_unique<NoteCryptoAdapter>();
  historyCrypto_ = std::make_unique<vault::FileServiceHistoryCrypto>(noteCrypto_.get());
  // The vault path is asked for on each call, because files_ is created only in the next statement
  // and itself needs history_. Until then the callback returns an empty path.
  history_ = std::make_unique<vault::noteHistory>(
      [this] { return files_ ? files_->VaultPath() : fs::path(); }, historyCrypto_.get());
  files_ = std::make_unique<vault::FileService>(
      vault::FileService::Ports{noteCrypto_.get(), history_.get(), vault::inotifyWatchStarter()});
  // Closes the circle of history, its crypto and the file service. It can only come once files_
  // exists.
  historyCrypto_->attach(files_.get());
  keyHolder_ = std::make_unique<FileKeyHolder>(*files_, *noteCrypto_);
  fileOps_ = std::make_unique<vault::FileOps>(
      *files_, vault::FileOps::Deps{[this] { return openStores(); },
                                    [this](const std::string& url) { return openFileURL(url); }});
  filesApi_ = std::make_unique<FilesApi>(*this);
  searchApi_ = std::make_unique<SearchApi>(*this);
  versionsApi_ = std::make_unique<VersionsApi>(*this);
  vaultApi_ = std::make_unique<VaultApi>(*this);
  {
    // The callbacks reach members through this when they run. permissions_ is created further
    // down, so excludedFromAI must not be called before the constructor has finished.
    AutoMaintainPorts am;
    am.settings = [this] { return llmConfigSnapshot(); };
    am.vaultRoot = [this] { return files_->VaultPath(); };
    am.readRaw = [](const fs::path& p) { return base::readWholeFile(p); };
    am.excludedFromAI = [this](const fs::path& p, const NoteMap& fm) {
      return permissions_->isNoteExcludedFromAI(p.string(), fm);
    };
    am.writeNote = [this](const fs::path& p, std::string_view current, const NoteMap& updates, std::string_view body) {
      return files_->WriteNote(p, current, updates, body);
    };
    am.ai = s_->neighbours;
    am.runtimeReady = [this] { return runtimeReady(); };
    am.emit = [this](const std::string& name, const Json& payload) { emit(name, payload); };
    am.log = s_->log;
    s_->autoMaintainer = std::make_unique<AutoMaintainer>(std::move(am));
  }

  approvalDialogs_ = std::make_unique<ApprovalDialogsAdapter>(*this);
  // The store and the approval need each other: the store is built first and handed to the
  // approval, and setConfirm then gives the store its way back.
  vaultApprovals_ = vault::newVaultApprovalStore(configDir_);
  vaultApproval_ =
      std::make_unique<vault::VaultApproval>(vaultApprovals_.get(), approvalDialogs_.get(), &defaultVaultDir);
  vaultApprovals_->setConfirm(
      [this](const fs::path& canonical) { return vaultApproval_->confirmVaultIfWindowReady(canonical); });
  // Google sign-in and the web clipper are not part of this session yet:
  // first use finds Google not connected, and there is no clipper to drive.
  integrations_ = std::make_unique<vault::IntegrationsService>(nullptr, nullptr);
  vault::PermissionsDeps deps;
  deps.permissionsDir = permissionsDir_;
  deps.currentVault = [this] { return files_->VaultPath(); };
  // The deps take plain pointers here; App owns both objects, so they have to be created before
  // permissions_.
  deps.approvals = vaultApprovals_.get();
  deps.integrations = integrations_.get();
  deps.runtimeReady = [this] { return runtimeReady(); };
  deps.emit = [this](const std::string& name, const Json& payload) { emit(name, payload); };
  permissions_ = std::make_unique<vault::PermissionsService>(std::move(deps));
  keyBackupApi_ = std::make_unique<KeyBackupApi>(*this);
}

App::~App() {
  // The queue's job reaches into this App: no pass may outlive it, even when
  // the window never ran its shut-down hook.
  std::shared_ptr<automation::WatchQueue> queue;
  {
    std::lock_guard lk(s_->servicesMu);
    queue = s_->autoMaintain;
  }
  // Stop runs outside servicesMu, so a pass that needs that lock can still finish. After a normal
  // shutdown this is the second Stop on the same queue, because shutdown leaves autoMaintain set.
  if (queue) (void)queue->Stop();
}

std::unique_ptr<App> NewApp(AppPlatform p, AppTimings t) { return std::make_unique<App>(std::move(p), std::move(t)); }

Neighbours& App::neighbours() const { return *s_->neighbours; }
applog::Logger& App::log() const { return s_->logger(); }
std::shared_ptr<analytics::Service> App::analyticsService() const { return s_->analytics; }
std::shared_ptr<updater::Service> App::updaterService() const { return s_->updater; }

// The config is replaced as a whole and not edited in place. A reader keeps its snapshot unchanged
// even if setLLMConfig swaps in another one meanwhile.
std::shared_ptr<const LLMConfig> App::llmConfigSnapshot() const {
  std::shared_lock lk(s_->llmConfigMu);
  return s_->llmConfig;
}

void App::setLLMConfig(std::shared_ptr<const LLMConfig> c) {
  std::unique_lock lk(s_->llmConfigMu);
  s_->llmConfig = std::move(c);
}

void App::enqueueAutoMaintain(const std::string& path) {
  // The comparison is case-sensitive: "a.md" goes on, "a.MD" is ignored.
  if (!path.ends_with(".md")) return;
  std::shared_ptr<automation::WatchQueue> q;
  {
    std::lock_guard lk(s_->servicesMu);
    q = s_->autoMaintain;
  }
  auto cfg = llmConfigSnapshot();
  // Before startup there is no queue, and without a loaded config no setting; in both cases the
  // path is dropped quietly.
  if (!q || !cfg || !cfg->AutoMaintain) return;
  q->Enqueue(path);
}

bool App::pathWithinVault(const fs::path& path) const { return s_->autoMaintainer->pathWithinVault(path); }

void App::maintainNote(const Context& ctx, const std::string& path) { s_->autoMaintainer->maintainNote(ctx, path); }

int App::pollersRunning() const {
  std::lock_guard lk(s_->pollersMu);
  return s_->pollers;
}

void App::startup(const Context& ctx) {
  Context bg = ctx;
  {
    std::lock_guard lk(ctxMu_);
    ctx_ = ctx;
    // Two contexts are kept. Cancelling the child ends the pollers, while the window's own context
    // stays usable.
    auto [child, cancel] = Context::WithCancel(ctx);
    syncCancelCtx_ = child;
    syncCancel_ = cancel;
    bg = child;
  }
  Neighbours& n = *s_->neighbours;

  // A load error is logged and startup goes on without a config. A successful load that finds none
  // leaves the config null and logs nothing.
  if (auto cfg = n.loadAIConfig(); !cfg) {
    log().Error("failed to load persisted AI config", "err", cfg.error());
  } else if (*cfg) {
    setLLMConfig(std::make_shared<const LLMConfig>(**cfg));
  }

  {
    std::shared_ptr<automation::WatchQueue> q = automation::NewWatchQueue(
        1, 64, std::chrono::seconds(3), [this](const Context& c, const std::string& path) { maintainNote(c, path); },
        {timings_.queueTimers, s_->log});
    // Set before the queue is published below, so no dropped path goes unlogged.
    q->OnDrop([this](const std::string& path) {
      log().Warn("auto-maintain queue full; dropped", "path", applog::sanitizeForLog(path));
    });
    std::lock_guard lk(s_->servicesMu);
    // A second startup keeps the first queue. The new one is then destroyed after the lock is
    // released, because q is declared before lk.
    if (!s_->autoMaintain) s_->autoMaintain = std::move(q);
  }

  startScheduler();
  if (n.hasMeetingAudio()) n.pruneOldRecordings();
  startCluster(true);
  if (n.hasGoogleHealth()) {
    // The pass captures the shared neighbours and not this, since a poller may end later than the
    // App.
    startPoller("google health", std::chrono::hours(1), [nb = s_->neighbours](const Context& c) { return nb->googleHealthSync(c); });
  }
  startPoller("google keep", std::chrono::hours(6), [nb = s_->neighbours](const Context& c) { return nb->keepDriveCheck(c); });
  startCluster(false);
  // Runs after both clusters have had their chance to fill the service slots.
  rebuildAIToolRegistry();
  if (n.webClipperEnabled()) {
    if (auto ok = n.startClipperServer(); !ok) log().Error("failed to start web clipper loopback listener", "err", ok.error());
  }
  auto up = s_->updater ? s_->updater : updater::Service::NewService();
  spawn([up] { up->CleanupAfterUpdate(); });
}

// All modules are initialised before any is started, and a failure in either step leaves every
// slot of the cluster as it was. A single service that cannot be resolved is logged and skipped,
// and the others are still stored.
void App::startCluster(bool google) {
  zividiv::Manager* mgr = google ? s_->googleMgr.get() : s_->icloudCloudKitMgr.get();
  if (!mgr) return;
  const char* what = google ? "Google" : "iCloud CloudKit";
  // Modules get the window's context, so the cancel in shutdown does not reach them through it;
  // StopModules ends them.
  const Context ctx = windowContext();
  if (auto ok = mgr->InitModules(ctx); !ok) {
    log().Error(std::string("failed to initialize ") + what + " modules", "err", ok.error());
    return;
  }
  if (auto ok = mgr->StartModules(ctx); !ok) {
    log().Error(std::string("failed to start ") + what + " modules", "err", ok.error());
    return;
  }
  const auto& table = google ? googleClusterServices() : icloudClusterServices();
  for (std::size_t i = 0; i < table.size(); ++i) {
    auto svc = zividiv::Resolve(*mgr, table[i].key);
    if (!svc) {
      log().Error("failed to resolve service", "service", table[i].module, "err", svc.error());
      continue;
    }
    // The lock is taken per slot, so a reader may find the table partly filled while the loop
    // runs.
    std::lock_guard lk(s_->servicesMu);
    (google ? s_->google : s_->icloud)[i] = *svc;
  }
}

void App::startPoller(const char* name, std::chrono::milliseconds every, std::function<Result<>(const Context&)> pass) {
  const Context ctx = backgroundContext();
  {
    std::lock_guard lk(s_->pollersMu);
    // Counted before the task exists; otherwise a shutdown right after this call could see zero
    // and not wait for it.
    ++s_->pollers;
  }
  // The task holds the shared state, not App: after a bounded shut-down wait
  // a poller stuck in I/O may still end later.
  std::shared_ptr<State> st = s_;
  const auto first = timings_.pollerFirstRun;
  spawn([st, ctx, name, every, first, pass = std::move(pass)] {
    // The first wait is the start delay and later ones are the interval, counted from the end of a
    // pass. With a delay of 10 s, an interval of 1 h and passes of 1 min, passes start at 0:00:10,
    // 1:01:10 and 2:02:10. A cancelled context ends the loop.
    for (auto wait = first; ctx.SleepFor(wait); wait = every) {
      // A failed pass is logged and waits for the next regular turn. Errors after the cancel are
      // left out, as stopping itself can cause them.
      if (auto ok = pass(ctx); !ok && !ctx.Done()) st->logger().Warn("poller pass failed", "poller", name, "err", ok.error());
    }
    {
      // The count changes under the mutex the waiter holds while testing it, so the notify cannot
      // fall between that test and the wait and get lost.
      std::lock_guard lk(st->pollersMu);
      --st->pollers;
    }
    st->pollersCv.notify_all();
  });
}

// Cancels first, so that pollers leave their sleep, then waits for them up to a cap and stops the
// rest one after another. A step that fails is logged and the next one still runs.
void App::shutdown(const Context& ctx) {
  CancelFunc cancel;
  {
    std::lock_guard lk(ctxMu_);
    cancel = syncCancel_;
  }
  // Empty when startup never ran. The call is made outside ctxMu_, so code woken by the cancel can
  // read the contexts.
  if (cancel) cancel();

  {
    std::unique_lock lk(s_->pollersMu);
    // The predicate is tested before waiting, so with no pollers this returns at once. Pollers
    // still running after the cap hold only the shared state and may finish later.
    if (!s_->pollersCv.wait_for(lk, timings_.pollerWaitCap, [&] { return s_->pollers == 0; })) {
      log().Warn("pollers did not stop in time, shutting down without them", "running", s_->pollers);
    }
  }

  std::shared_ptr<automation::WatchQueue> queue;
  std::shared_ptr<JobScheduler> scheduler;
  {
    // Both pointers are copied out, so that the Stop calls below run without servicesMu.
    std::lock_guard lk(s_->servicesMu);
    queue = s_->autoMaintain;
    scheduler = s_->scheduler;
  }
  if (queue) (void)queue->Stop();
  if (scheduler) (void)scheduler->Stop();

  Neighbours& n = *s_->neighbours;
  if (auto ok = n.stopClipperServer(); !ok) log().Error("failed to stop web clipper server", "err", ok.error());
  if (n.meetingRecording()) {
    if (auto ok = n.stopMeetingCapture(); !ok) log().Error("failed to stop meeting capture during shutdown", "err", ok.error());
  }
  if (n.hasLocalTranscription()) {
    if (auto ok = n.stopLocalTranscription(); !ok) {
      log().Error("failed to stop the local transcription server during shutdown", "err", ok.error());
    }
  }
  if (s_->googleMgr) {
    if (auto ok = s_->googleMgr->StopModules(ctx); !ok) log().Error("failed to stop Google modules", "err", ok.error());
  }
  if (s_->icloudCloudKitMgr) {
    if (auto ok = s_->icloudCloudKitMgr->StopModules(ctx); !ok) {
      log().Error("failed to stop iCloud CloudKit modules", "err", ok.error());
    }
  }
  files_->StopWatching();
  // Comes after the queue, scheduler, modules and file watcher have been told to stop.
  if (auto ok = n.closeSearchIndex(); !ok) log().Error("failed to close search index", "err", ok.error());
}

// The callbacks hold this, so they must not be called once the App is gone.
ClipperCallbacks App::clipperCallbacks() {
  ClipperCallbacks cb;
  cb.VaultPath = [this] { return files_ ? files_->VaultPath().string() : std::string(); };
  cb.OnNoteClipped = [this](const ClipResult& r, bool autoSummary) {
    // The autoSummary flag alone decides for clipped notes: the path goes straight into the queue
    // and does not pass the AutoMaintain setting that enqueueAutoMaintain checks. Encrypted notes
    // are left out.
    if (r.Encrypted || !autoSummary) return;
    std::shared_ptr<automation::WatchQueue> q;
    {
      std::lock_guard lk(s_->servicesMu);
      q = s_->autoMaintain;
    }
    if (q) q->Enqueue(r.NotePath);
  };
  cb.OpenNote = [this](std::string path) { return filesApi_->OpenVaultFile(std::move(path)); };
  return cb;
}

void App::quitSoon() {
  if (!runtimeReady() || !platform_.quit) return;
  // quitSoon returns at once and quit runs 400 ms later. The task holds its own copy of the
  // callback and does not touch the App.
  auto quit = platform_.quit;
  spawn([quit] {
    (void)Context::Background().SleepFor(std::chrono::milliseconds(400));
    quit();
  });
}

Context App::windowContext() const {
  std::lock_guard lk(ctxMu_);
  // Before startup has stored a context, callers get the background one and need no check of their
  // own.
  return ctx_ ? *ctx_ : Context::Background();
}

Context App::backgroundContext() const {
  std::lock_guard lk(ctxMu_);
  return syncCancelCtx_ ? *syncCancelCtx_ : Context::Background();
}

Result<std::string> App::selectDirectory(const platform::DirectoryDialogOptions& o) {
  // Like the three dialog calls below, this fails with ErrWindowNotReady and shows nothing until
  // runtimeReady() is true.
  if (!runtimeReady()) return ErrWindowNotReady;
  return platform_.dialogs->SelectDirectory(o);
}

Result<std::string> App::openFileDialog(const platform::OpenDialogOptions& o) {
  if (!runtimeReady()) return ErrWindowNotReady;
  return platform_.dialogs->OpenFile(o);
}

Result<std::string> App::saveFileDialog(const platform::SaveDialogOptions& o) {
  if (!runtimeReady()) return ErrWindowNotReady;
  return platform_.dialogs->SaveFile(o);
}

Result<std::string> App::question(const platform::QuestionDialogOptions& o) {
  if (!runtimeReady()) return ErrWindowNotReady;
  return platform_.dialogs->Question(o);
}

void App::emitArgs(std::string name, Json args) {
  // An event is dropped without a word when there is no window, no event sink, or a payload that
  // is not an array.
  if (!runtimeReady() || !platform_.events || !args.is_array()) return;
  platform_.events->Emit(std::move(name), std::move(args));
}

bool externalURLAllowed(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = base::AsciiLower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  // Control characters and blanks never belong in a URL handed on.
  for (unsigned char c : url) {
    // c is unsigned, so bytes of UTF-8 characters are above 0x7f and pass; as signed chars they
    // would be negative and refused as control characters.
    if (c <= 0x20 || c == 0x7f) return false;
  }
  if (scheme == "http" || scheme == "https") return rest.starts_with("//") && rest.size() > 2;
  if (scheme == "mailto") return !rest.empty();
  return false;
}

void App::openBrowserURL(const std::string& url) {
  // A refused URL is ignored without an error, as the method returns nothing.
  if (!externalURLAllowed(url) || !platform_.urls) return;
  (void)platform_.urls->Open(url);
}

Result<> App::openFileURL(const std::string& url) {
  if (!url.starts_with("file:///")) return Errorf("not a file URL: {}", Quote(url));
  if (!platform_.urls) return Error("opening files is unavailable in this session");
  return platform_.urls->Open(url);
}

Result<std::string> App::SaveAsDialog(std::string defaultFilename) {
  platform::SaveDialogOptions o;
  o.title = "Save Note As";
  o.defaultFilename = std::move(defaultFilename);
  o.filters = {{"Markdown Files (*.md)", "*.md"}};
  // Before the window is ready the caller gets ErrWindowNotReady from here, not an empty path.
  return saveFileDialog(o);
}

}  // namespace zz::app
