#pragma once
// Host: all that a feature may use of the process. The window's facilities
// (dialogs, events, the URL opener, quitting) gated by the ready flag, the
// window's and the background context, the log, the configuration folder,
// the job scheduler and the pollers. Features reach each other only through
// what features.cpp hands their constructors, never through the host.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/app/host/peers.h"
#include "platform/app_launcher.h"
#include "platform/dialogs.h"
#include "platform/secret_store.h"
#include "platform/url_opener.h"
#include "platform/webview.h"

namespace zz::applog {
class Logger;
}
namespace zz::automation {
struct Job;
class Clock;
class TimerService;
}  // namespace zz::automation

namespace zz::app {

namespace fs = std::filesystem;

inline constexpr Sentinel ErrWindowNotReady{"the application window is not ready yet"};

// What the process gives the application of the platform: the real window's
// facilities, or the test host's fakes.
struct AppPlatform {
  std::shared_ptr<platform::Dialogs> dialogs;
  std::shared_ptr<platform::UrlOpener> urls;
  std::shared_ptr<platform::EventSink> events;
  // Closes the window (the updater's restart); may be empty.
  std::function<void()> quit{};
  // Where the application's own lines go; empty means the process logger.
  std::shared_ptr<applog::Logger> log{};
  // The OS credential store; empty means the Secret Service of the session.
  std::shared_ptr<platform::SecretStore> secrets{};
  // Where a test build sends outside services (fakes on loopback), by the
  // service's name; empty: every service is the real one. Only tests, the
  // test host and a test build's window set it.
  TestPeers peers{};
  // Opens app windows and native office applications; empty: none can be
  // started, so pages go to the system browser.
  std::shared_ptr<platform::AppLauncher> apps{};
};

// The part of the scheduler features use, so tests can watch registrations.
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

// Waits of the application's lifecycle; tests shorten them.
struct AppTimings {
  std::chrono::milliseconds pollerFirstRun{20000};
  std::chrono::milliseconds pollerWaitCap{5000};
  std::chrono::milliseconds confirmTimeout{120000};
  // Empty: the application scheduler (1 worker, 8 slots).
  SchedulerFactory scheduler;
  // Empty: the system's timers for the auto-maintenance queue.
  std::shared_ptr<automation::TimerService> queueTimers;
  // The clock and timers of the pollers' schedules; empty: the system's.
  // Tests hand in a ManualClock as both.
  std::shared_ptr<automation::Clock> pollerClock{};
  std::shared_ptr<automation::TimerService> pollerTimers{};
};

// True for the URLs that may be handed to the system: http, https, mailto.
bool externalURLAllowed(std::string_view url);

class Host {
 public:
  Host(AppPlatform p, AppTimings t);
  ~Host();
  Host(const Host&) = delete;
  Host& operator=(const Host&) = delete;

  // Set once start-up has returned; true for the rest of the process.
  bool runtimeReady() const { return ready_.load(); }

  // The window's context once start-up kept it, else a fresh background one.
  Context windowContext() const;
  // The background context of pollers and long-running operations (a child
  // of the window's, cancelled first at shut-down), or a fresh never-cancelled
  // one before start-up.
  Context backgroundContext() const;

  // The configuration folder (not created here).
  const fs::path& configDir() const { return configDir_; }
  // The lifecycle's waits (the consent gate's time-out and the queue's
  // timers among them).
  const AppTimings& timings() const { return timings_; }

  // Native dialogs: each fails with ErrWindowNotReady until start-up has
  // returned.
  Result<std::string> selectDirectory(const platform::DirectoryDialogOptions& o);
  Result<std::string> openFileDialog(const platform::OpenDialogOptions& o);
  Result<std::string> saveFileDialog(const platform::SaveDialogOptions& o);
  Result<std::string> question(const platform::QuestionDialogOptions& o);
  // The dialogs themselves, for a task that asks without the ready gate and
  // may outlive the host (the consent gate's question).
  std::shared_ptr<platform::Dialogs> dialogs() const { return platform_.dialogs; }
  // The process's OS credential store.
  const std::shared_ptr<platform::SecretStore>& secrets() const { return platform_.secrets; }

  // Sends an event with its payload values to the UI, from any thread and
  // without waiting; dropped until start-up has returned.
  //   host.emit("index-error", path, message);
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

  // The launcher of app windows and native office applications; null when
  // the platform gave none.
  platform::AppLauncher* appLauncher() const { return platform_.apps.get(); }

  // Where the test build sends outside services; a feature reads its own
  // service's peer by name.
  const TestPeers& peers() const { return platform_.peers; }

  // The application's log, and the handle it was configured with (empty:
  // the process logger) for services that take one.
  applog::Logger& log() const;
  const std::shared_ptr<applog::Logger>& logHandle() const { return platform_.log; }

  // The application's one scheduler; null before start-up's scheduler step.
  std::shared_ptr<JobScheduler> scheduler() const;

  // Runs pass on its own task with the background context: once after the
  // first-run wait, then on every tick of a schedule that counts `every`
  // from this call (start + every, start + 2 × every, ...), however long the
  // passes take. Ticks that fall during a running pass make one pass when
  // it ends. A pass logs its own failures. The task ends when the
  // background context does; it never starts a pass after that.
  void startPoller(std::chrono::milliseconds every, std::function<void(const Context&)> pass);
  // The number of pollers still running.
  int pollersRunning() const;

  // Closes the window 400 ms from now, when it is ready.
  void quitSoon();

 private:
  // The application's own steps, taken through HostControl.
  friend class HostControl;
  void begin(const Context& window);
  void markReady() { ready_.store(true); }
  void startScheduler();
  void stopScheduler();
  void cancelBackground();
  void waitForPollers();

  struct Pollers;
  void schedulerError(const std::string& job, const Error& err);

  AppPlatform platform_;
  AppTimings timings_;
  fs::path configDir_;
  std::atomic<bool> ready_{false};

  // Guards window_, background_ and cancelBackground_, which begin writes
  // once. Leaf lock, held only to copy them.
  mutable std::mutex ctxMu_;
  std::optional<Context> window_;
  std::optional<Context> background_;
  CancelFunc cancelBackground_;

  // Guards scheduler_; leaf lock, held only to copy the reference.
  mutable std::mutex schedulerMu_;
  std::shared_ptr<JobScheduler> scheduler_;

  // Shared with the poller tasks: after a bounded shut-down wait a poller
  // stuck in I/O may still end later.
  std::shared_ptr<Pollers> pollers_;
};

}  // namespace zz::app
