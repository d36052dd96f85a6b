#pragma once
// App: the composition root and the main bound object. One per process,
// built by NewApp before the window opens; startup and shutdown are the
// window's hooks.

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/dialogs.h"
#include "platform/url_opener.h"
#include "platform/webview.h"

namespace zz::aitools {
class Registry;
}
namespace zz::analytics {
class Service;
}
namespace zz::applog {
class Logger;
}
namespace zz::automation {
struct Job;
class TimerService;
}
namespace zz::updater {
class Service;
}
namespace zz::vault {
class FileService;
class FileOps;
class FileServiceHistoryCrypto;
class noteHistory;
struct OpenStores;
class ApprovalDialogs;
class IntegrationsService;
class PermissionsService;
class VaultApproval;
class vaultApprovalStore;
}  // namespace zz::vault

namespace zz::search {
class SearchService;
}  // namespace zz::search

namespace zz::vaultcrypto {
class KeyHolder;
}  // namespace zz::vaultcrypto

namespace zz::app {

class Neighbours;
struct LLMConfig;
struct ClipperCallbacks;

namespace fs = std::filesystem;

class FilesApi;
class SearchApi;
class VersionsApi;
class VaultApi;
class NoteCryptoAdapter;
class KeyBackupApi;

inline constexpr Sentinel ErrWindowNotReady{"the application window is not ready yet"};

// What the process gives App of the platform: the real window's facilities,
// or the test host's fakes.
struct AppPlatform {
  std::shared_ptr<platform::Dialogs> dialogs;
  std::shared_ptr<platform::UrlOpener> urls;
  std::shared_ptr<platform::EventSink> events;
  // Closes the window (the updater's restart); may be empty.
  std::function<void()> quit{};
  // The neighbouring subsystems; empty means their stand-ins.
  std::shared_ptr<Neighbours> neighbours{};
  // Where App's own lines go; empty means the process logger.
  std::shared_ptr<applog::Logger> log{};
};

// The part of the scheduler App uses, so tests can watch registrations.
class JobScheduler {
 public:
  virtual ~JobScheduler() = default;
  virtual void Register(automation::Job job) = 0;
  virtual void Unregister(std::string_view name) = 0;
  // Waits at most 5 s for running jobs; true when they all ended.
  virtual bool Stop() = 0;
};
using JobErrorCallback = std::function<void(const std::string& job, const Error& err)>;
using SchedulerFactory = std::function<std::shared_ptr<JobScheduler>(JobErrorCallback onError)>;

// Waits App's lifecycle uses; tests shorten them.
struct AppTimings {
  std::chrono::milliseconds pollerFirstRun{20000};
  std::chrono::milliseconds pollerWaitCap{5000};
  std::chrono::milliseconds confirmTimeout{120000};
  // Empty: the application scheduler (1 worker, 8 slots).
  SchedulerFactory scheduler;
  // Empty: the system's timers for the auto-maintenance queue.
  std::shared_ptr<automation::TimerService> queueTimers;
};

class App {
 public:
  explicit App(AppPlatform p, AppTimings t = {});
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  // The window's hooks, each with the shell's context.
  void startup(const Context& ctx);
  void shutdown(const Context& ctx);

  // Set once start-up has returned; true for the rest of the process.
  void markReady() { runtimeReady_.store(true); }
  bool runtimeReady() const { return runtimeReady_.load(); }

  // The window's context once startup kept it, else a fresh background one.
  Context windowContext() const;
  // The background context of pollers and long-running operations (a child
  // of the window's, cancelled first at shut-down), or a fresh never-cancelled
  // one before startup.
  Context backgroundContext() const;

  // The configuration folder (not created here) and its recordings folder.
  const fs::path& configDir() const { return configDir_; }
  const fs::path& permissionsDir() const { return permissionsDir_; }
  const fs::path& recordingsDir() const { return recordingsDir_; }

  // Native dialogs for the bound operations: each fails with
  // ErrWindowNotReady until start-up has returned.
  Result<std::string> selectDirectory(const platform::DirectoryDialogOptions& o);
  Result<std::string> openFileDialog(const platform::OpenDialogOptions& o);
  Result<std::string> saveFileDialog(const platform::SaveDialogOptions& o);
  Result<std::string> question(const platform::QuestionDialogOptions& o);

  // Sends an event with its payload values to the UI, from any thread and
  // without waiting; dropped until start-up has returned.
  //   app.emit("index-error", path, message);
  template <class... P>
  void emit(std::string name, const P&... payload) {
    Json args = Json::array();
    (args.push_back(Json(payload)), ...);
    emitArgs(std::move(name), std::move(args));
  }
  // The same with the payload list already built (a JSON array).
  void emitArgs(std::string name, Json args);

  // Opens http, https and mailto URLs with the system's handler; anything
  // else is dropped. Nothing is returned or logged.
  void openBrowserURL(const std::string& url);

  // Hands the file URL of a vault file to the system's handler (as xdg-open's
  // one argument) without waiting; only "file://" URLs are accepted.
  Result<> openFileURL(const std::string& url);

  // The one file service of the process, the guarded file operations over it
  // and the family of bound file operations.
  vault::FileService& files() { return *files_; }
  vault::FileOps& fileOps() { return *fileOps_; }
  FilesApi& filesApi() { return *filesApi_; }
  SearchApi& searchApi() { return *searchApi_; }
  VersionsApi& versionsApi() { return *versionsApi_; }
  VaultApi& vaultApi() { return *vaultApi_; }
  KeyBackupApi& keyBackupApi() { return *keyBackupApi_; }

  // The open-vault lock: held for a whole opening, set-up, unlock, lock, key
  // backup, restore and passphrase change. First in the lock order.
  std::mutex& vaultMu() { return vaultMu_; }
  // The key-files lock: serialises writers of the files in .keys inside this
  // process. After vaultMu, before the file service's per-path locks.
  std::mutex& keysMu() { return keysMu_; }
  // The file service as the vault key operations see it.
  vaultcrypto::KeyHolder& keyHolder() { return *keyHolder_; }
  // The search index and embedding store of the open vault; empty while
  // those services are not built.
  vault::OpenStores openStores();
  // The search service of the open vault, or null before the first opening;
  // takes vaultMu briefly and never waits for indexing.
  std::shared_ptr<search::SearchService> currentSearchSvc();
  // Indexes the whole vault in the background; the walk's end is logged on
  // failure with logMessage and told to the UI as "index-success" or
  // "index-error" (nothing when the service was closed meanwhile).
  void indexVaultAsync(std::shared_ptr<search::SearchService> svc, const fs::path& vault,
                       std::string logMessage);
  // The end of such a walk: logged and told to the UI as above.
  std::function<void(Result<>)> walkReport(std::string logMessage);

  // Bound operations.
  Result<std::string> SaveAsDialog(std::string defaultFilename);

  // The approved vault folders, the approval rule with its dialogs, the
  // permission and privacy settings and the integration switches.
  vault::vaultApprovalStore& vaultApprovals() { return *vaultApprovals_; }
  vault::VaultApproval& vaultApproval() { return *vaultApproval_; }
  vault::PermissionsService& permissions() { return *permissions_; }
  vault::IntegrationsService& integrations() { return *integrations_; }

  // The consent gate: whether the user allows one call of the tool with
  // these JSON arguments; every refusal of its own wraps ErrToolCallDenied.
  Result<bool> ConfirmToolCall(const Context& ctx, std::string_view tool, std::string_view args);
  // Answers a pending confirmation by its id.
  Result<> AIRespondToolConfirm(std::string id, bool approved);

  // The assistant's tools: the published registry (never changed once
  // published; may be empty before startup) and its rebuild.
  std::shared_ptr<const aitools::Registry> aiToolRegistry() const;
  void rebuildAIToolRegistry();

  // Application jobs.
  void startScheduler();
  void rescheduleDigestJob(std::optional<LLMConfig> settings);
  void schedulerError(const std::string& job, const Error& err);
  Result<> runNightlyReindex(const Context& ctx);
  Result<> runMacRemindersScheduledSync(const Context& ctx);
  Result<> runScheduledBackupSync(const Context& ctx);
  Result<> runTaskSyncScheduled(const Context& ctx);

  // The current AI settings (none when never loaded) and their replacement.
  std::shared_ptr<const LLMConfig> llmConfigSnapshot() const;
  void setLLMConfig(std::shared_ptr<const LLMConfig> c);

  // Auto-maintenance: queues a created or changed note (an absolute path)
  // when the queue exists, the path ends in ".md" and the setting is on.
  // The vault's change handler calls it.
  void enqueueAutoMaintain(const std::string& path);
  // True when the path, links resolved, lies inside the open vault's folder.
  bool pathWithinVault(const fs::path& path) const;
  // The queue's job for one note.
  void maintainNote(const Context& ctx, const std::string& path);

  // What the web clipper's server is configured with: the vault's folder,
  // the hand-off of a saved clip to auto-maintenance, and opening a note.
  ClipperCallbacks clipperCallbacks();

  // Runs a note's code block after the user approved it.
  Result<std::string> runCode(std::string language, std::string code);

  // Long-lived services for the families of bound operations.
  std::shared_ptr<analytics::Service> analyticsService() const;
  std::shared_ptr<updater::Service> updaterService() const;
  Neighbours& neighbours() const;
  applog::Logger& log() const;
  // Closes the window 400 ms from now, when it is ready.
  void quitSoon();

  // The number of pollers still running.
  int pollersRunning() const;

  struct State;

 private:
  void startPoller(const char* name, std::chrono::milliseconds every,
                   std::function<Result<>(const Context&)> pass);
  void startCluster(bool google);

  AppPlatform platform_;
  AppTimings timings_;
  std::shared_ptr<State> s_;
  fs::path configDir_;
  fs::path permissionsDir_;
  fs::path recordingsDir_;

  // Guards ctx_, syncCancelCtx_ and syncCancel_, which startup writes once.
  // Leaf lock, held only to copy them.
  mutable std::mutex ctxMu_;
  std::optional<Context> ctx_;
  std::optional<Context> syncCancelCtx_;
  CancelFunc syncCancel_;

  std::atomic<bool> runtimeReady_{false};

  std::mutex vaultMu_;  // see vaultMu()
  std::mutex keysMu_;   // see keysMu()

  std::unique_ptr<NoteCryptoAdapter> noteCrypto_;
  // The open vault's search service; guarded by vaultMu_, replaced only by
  // VaultApi::SetVaultPath.
  friend class VaultApi;
  std::shared_ptr<search::SearchService> searchSvc_;
  // The note history outlives the file service that calls it.
  std::unique_ptr<vault::FileServiceHistoryCrypto> historyCrypto_;
  std::unique_ptr<vault::noteHistory> history_;
  std::unique_ptr<vault::FileService> files_;
  std::unique_ptr<vaultcrypto::KeyHolder> keyHolder_;
  std::unique_ptr<vault::FileOps> fileOps_;
  std::unique_ptr<FilesApi> filesApi_;
  std::unique_ptr<SearchApi> searchApi_;
  std::unique_ptr<VersionsApi> versionsApi_;
  std::unique_ptr<VaultApi> vaultApi_;
  std::unique_ptr<vault::ApprovalDialogs> approvalDialogs_;
  std::unique_ptr<vault::vaultApprovalStore> vaultApprovals_;
  std::unique_ptr<vault::VaultApproval> vaultApproval_;
  std::unique_ptr<vault::IntegrationsService> integrations_;
  std::unique_ptr<vault::PermissionsService> permissions_;
  std::unique_ptr<KeyBackupApi> keyBackupApi_;
};

// The second bound object; it holds the App it was built around.
struct GoogleAPI {
  App& app;
};

// Builds App; nothing in it can fail the start.
std::unique_ptr<App> NewApp(AppPlatform p, AppTimings t = {});

// True for the URLs that may be handed to the system: http, https, mailto.
bool externalURLAllowed(std::string_view url);

}  // namespace zz::app
