#pragma once
// App: the composition root and the main bound object. One per process,
// built by NewApp before the window opens; startup and shutdown are the
// window's hooks.

#include <atomic>
#include <filesystem>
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

namespace zz::vault {
class FileService;
class FileOps;
class FileServiceHistoryCrypto;
class noteHistory;
}  // namespace zz::vault

namespace zz::app {

namespace fs = std::filesystem;

class FilesApi;

inline constexpr Sentinel ErrWindowNotReady{"the application window is not ready yet"};

// What the process gives App of the platform: the real window's facilities,
// or the test host's fakes.
struct AppPlatform {
  std::shared_ptr<platform::Dialogs> dialogs;
  std::shared_ptr<platform::UrlOpener> urls;
  std::shared_ptr<platform::EventSink> events;
};

class App {
 public:
  explicit App(AppPlatform p);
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

  // Bound operations.
  Result<std::string> SaveAsDialog(std::string defaultFilename);

 private:
  AppPlatform platform_;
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

  // The note history outlives the file service that calls it.
  std::unique_ptr<vault::FileServiceHistoryCrypto> historyCrypto_;
  std::unique_ptr<vault::noteHistory> history_;
  std::unique_ptr<vault::FileService> files_;
  std::unique_ptr<vault::FileOps> fileOps_;
  std::unique_ptr<FilesApi> filesApi_;
};

// The second bound object; it holds the App it was built around.
struct GoogleAPI {
  App& app;
};

// Builds App; nothing in it can fail the start.
std::unique_ptr<App> NewApp(AppPlatform p);

// True for the URLs that may be handed to the system: http, https, mailto.
bool externalURLAllowed(std::string_view url);

}  // namespace zz::app
