#include "internal/app/host/host.h"

#include <system_error>

#include "base/pool.h"
#include "base/text.h"
#include "base/userdirs.h"
#include "internal/applog/applog.h"
#include "internal/automation/scheduler.h"

namespace zz::app {

namespace {

fs::path computeConfigDir() {
  if (auto dir = base::UserConfigDir(); dir && !dir->empty()) return *dir / "zariva-zedizedu";
  std::error_code ec;
  fs::path tmp = fs::temp_directory_path(ec);
  if (ec) tmp = "/tmp";
  return tmp / "zariva-zedizedu";
}

class SchedulerAdapter final : public JobScheduler {
 public:
  explicit SchedulerAdapter(std::unique_ptr<automation::Scheduler> s) : s_(std::move(s)) {}
  void Register(automation::Job job) override { s_->Register(std::move(job)); }
  void Unregister(std::string_view name) override { s_->Unregister(name); }
  bool Stop() override { return s_->Stop(); }

 private:
  std::unique_ptr<automation::Scheduler> s_;
};

}  // namespace

struct Host::Pollers {
  std::shared_ptr<applog::Logger> log;  // empty: the process logger
  // Guards running; leaf lock.
  std::mutex mu;
  std::condition_variable cv;
  int running = 0;
  applog::Logger& logger() const { return log ? *log : applog::Process(); }
};

Host::Host(AppPlatform p, AppTimings t)
    : platform_(std::move(p)),
      timings_(std::move(t)),
      configDir_(computeConfigDir()),
      pollers_(std::make_shared<Pollers>()) {
  pollers_->log = platform_.log;
  if (!platform_.secrets) platform_.secrets = platform::NewSecretServiceStore();
}

Host::~Host() = default;

bool externalURLAllowed(std::string_view url) {
  const auto colon = url.find(':');
  if (colon == std::string_view::npos) return false;
  const std::string scheme = base::AsciiLower(url.substr(0, colon));
  std::string_view rest = url.substr(colon + 1);
  // Control characters and blanks never belong in a URL handed on.
  for (unsigned char c : url) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  if (scheme == "http" || scheme == "https") return rest.starts_with("//") && rest.size() > 2;
  if (scheme == "mailto") return !rest.empty();
  return false;
}

applog::Logger& Host::log() const { return platform_.log ? *platform_.log : applog::Process(); }

Context Host::windowContext() const {
  std::lock_guard lk(ctxMu_);
  return window_ ? *window_ : Context::Background();
}

Context Host::backgroundContext() const {
  std::lock_guard lk(ctxMu_);
  return background_ ? *background_ : Context::Background();
}

void Host::begin(const Context& window) {
  std::lock_guard lk(ctxMu_);
  window_ = window;
  auto [child, cancel] = Context::WithCancel(window);
  background_ = child;
  cancelBackground_ = cancel;
}

void Host::cancelBackground() {
  CancelFunc cancel;
  {
    std::lock_guard lk(ctxMu_);
    cancel = cancelBackground_;
  }
  if (cancel) cancel();
}

Result<std::string> Host::selectDirectory(const platform::DirectoryDialogOptions& o) {
  if (!runtimeReady()) return ErrWindowNotReady;
  return platform_.dialogs->SelectDirectory(o);
}

Result<std::string> Host::openFileDialog(const platform::OpenDialogOptions& o) {
  if (!runtimeReady()) return ErrWindowNotReady;
  return platform_.dialogs->OpenFile(o);
}

Result<std::string> Host::saveFileDialog(const platform::SaveDialogOptions& o) {
  if (!runtimeReady()) return ErrWindowNotReady;
  return platform_.dialogs->SaveFile(o);
}

Result<std::string> Host::question(const platform::QuestionDialogOptions& o) {
  if (!runtimeReady()) return ErrWindowNotReady;
  return platform_.dialogs->Question(o);
}

void Host::emitArgs(std::string name, Json args) {
  if (!runtimeReady() || !platform_.events || !args.is_array()) return;
  platform_.events->Emit(std::move(name), std::move(args));
}

void Host::openBrowserURL(const std::string& url) {
  if (!externalURLAllowed(url) || !platform_.urls) return;
  (void)platform_.urls->Open(url);
}

Result<> Host::openFileURL(const std::string& url) {
  if (!url.starts_with("file:///")) return Errorf("not a file URL: {}", Quote(url));
  if (!platform_.urls) return Error("opening files is unavailable in this session");
  return platform_.urls->Open(url);
}

std::shared_ptr<JobScheduler> Host::scheduler() const {
  std::lock_guard lk(schedulerMu_);
  return scheduler_;
}

void Host::startScheduler() {
  std::lock_guard lk(schedulerMu_);
  if (scheduler_) return;
  JobErrorCallback onError = [this](const std::string& job, const Error& err) { schedulerError(job, err); };
  if (timings_.scheduler) {
    scheduler_ = timings_.scheduler(onError);
  } else {
    auto real = automation::NewScheduler(1, 8);
    real->OnJobError(onError);
    scheduler_ = std::make_shared<SchedulerAdapter>(std::move(real));
  }
}

void Host::stopScheduler() {
  if (auto s = scheduler()) (void)s->Stop();
}

void Host::schedulerError(const std::string& job, const Error& err) {
  const std::string text = applog::sanitizeForLog(err.Message());
  log().Error("scheduled job failed", "job", job, "err", text);
  emit("scheduler-error", Json{{"job", job}, {"error", text}});
}

void Host::startPoller(const char* name, std::chrono::milliseconds every,
                       std::function<Result<>(const Context&)> pass) {
  const Context ctx = backgroundContext();
  {
    std::lock_guard lk(pollers_->mu);
    ++pollers_->running;
  }
  // The task holds the pollers' shared state, not the host.
  std::shared_ptr<Pollers> st = pollers_;
  const auto first = timings_.pollerFirstRun;
  spawn([st, ctx, name, every, first, pass = std::move(pass)] {
    for (auto wait = first; ctx.SleepFor(wait); wait = every) {
      if (auto ok = pass(ctx); !ok && !ctx.Done())
        st->logger().Warn("poller pass failed", "poller", name, "err", ok.error());
    }
    {
      std::lock_guard lk(st->mu);
      --st->running;
    }
    st->cv.notify_all();
  });
}

int Host::pollersRunning() const {
  std::lock_guard lk(pollers_->mu);
  return pollers_->running;
}

void Host::waitForPollers() {
  std::unique_lock lk(pollers_->mu);
  if (!pollers_->cv.wait_for(lk, timings_.pollerWaitCap, [&] { return pollers_->running == 0; })) {
    log().Warn("pollers did not stop in time, shutting down without them", "running", pollers_->running);
  }
}

void Host::quitSoon() {
  if (!runtimeReady() || !platform_.quit) return;
  auto quit = platform_.quit;
  spawn([quit] {
    (void)Context::Background().SleepFor(std::chrono::milliseconds(400));
    quit();
  });
}

}  // namespace zz::app
