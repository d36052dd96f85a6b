/*
 * Gives features a gated view of the process and runs its background work. Calls that need the
 * window are refused or dropped until the ready flag is set, and then go to the platform objects
 * passed at construction. A poller pairs a schedule, whose timer callbacks only raise flags, with
 * a task that waits for those flags and runs the passes. Cancelling the background context stops
 * each schedule and wakes its task, so shut-down must cancel first and wait for the pollers after.
 */
#include "internal/app/host/host.h"

#include <system_error>

#include "base/pool.h"
#include "base/text.h"
#include "base/userdirs.h"
#include "internal/applog/applog.h"
#include "internal/automation/clock.h"
#include "internal/automation/scheduler.h"

namespace zz::app {

namespace {

// Uses the error_code overload, so a missing temporary folder ends in /tmp rather than in an
// exception out of the Host constructor.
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

// Held by the host and by each poller task, so a task that outlasts the shut-down wait still has a
// live mutex and counter to report to.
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
    // The loop variable is unsigned so that UTF-8 bytes of 0x80 and above pass; as signed chars
    // they would be negative and count as blanks.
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
  // Copied under the lock and called outside it, because cancelling sets off the pollers' OnDone
  // callbacks and ctxMu_ is a leaf lock. Before begin the function is empty and nothing happens.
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
  // A second call keeps the scheduler that jobs have already registered on.
  if (scheduler_) return;
  // Holds a plain pointer to the host, so the host must outlive the jobs that can still report an
  // error.
  JobErrorCallback onError = [this](const std::string& job, const Error& err) { schedulerError(job, err); };
  if (timings_.scheduler) {
    scheduler_ = timings_.scheduler(onError);
  } else {
    auto real = automation::NewScheduler(1, 8);
    // Set before the scheduler is published in scheduler_, so no registered job can fail without a
    // callback in place.
    real->OnJobError(onError);
    scheduler_ = std::make_shared<SchedulerAdapter>(std::move(real));
  }
}

// Works on a copy of the reference, so schedulerMu_ is free while Stop waits for running jobs. The
// stopped scheduler stays in scheduler_, and startScheduler will not replace it.
void Host::stopScheduler() {
  if (auto s = scheduler()) (void)s->Stop();
}

void Host::schedulerError(const std::string& job, const Error& err) {
  const std::string text = applog::sanitizeForLog(err.Message());
  log().Error("scheduled job failed", "job", job, "err", text);
  emit("scheduler-error", Json{{"job", job}, {"error", text}});
}

namespace {

// The schedule of one poller: the first-run timer and the ticker, armed on
// the poller's clock and timers. Timer callbacks only raise flags; the
// poller's task waits for them.
class PollerSchedule : public std::enable_shared_from_this<PollerSchedule> {
 public:
  PollerSchedule(std::shared_ptr<automation::Clock> clock, std::shared_ptr<automation::TimerService> timers,
                 std::chrono::milliseconds every)
      : clock_(std::move(clock)), timers_(std::move(timers)), every_(every), start_(clock_->Now()) {}

  // Kept out of the constructor because shared_from_this needs a shared_ptr that already owns the
  // object. The callbacks hold that reference, so the schedule lives as long as a timer may still
  // fire.
  void arm(std::chrono::milliseconds first) {
    std::lock_guard lk(mu_);
    firstId_ = timers_->AfterFunc(first, [self = shared_from_this()] { self->raise(self->firstDue_); });
    armTickLocked(1);
  }

  // Ends the schedule; a waiting task wakes and sees it ended.
  void stop() {
    // Can run twice for one schedule, from the context's OnDone callback and at the end of the
    // poller's task.
    std::lock_guard lk(mu_);
    stopped_ = true;
    timers_->StopTimer(firstId_);
    timers_->StopTimer(tickId_);
    cv_.notify_all();
  }

  // Waits for the first run; false when the schedule ended first.
  bool waitFirst() { return take(firstDue_); }
  // Waits for a tick and takes it (however many fell meanwhile); false when
  // the schedule ended first.
  bool waitTick() { return take(tickDue_); }

 private:
  bool take(bool& flag) {
    std::unique_lock lk(mu_);
    cv_.wait(lk, [&] { return stopped_ || flag; });
    // Checked before the flag, so a run that was already due is not taken once the schedule has
    // ended.
    if (stopped_) return false;
    flag = false;
    return true;
  }

  void raise(bool& flag) {
    std::lock_guard lk(mu_);
    if (stopped_) return;
    flag = true;
    cv_.notify_all();
  }

  // Arms tick n, or the first tick still ahead when the clock jumped past
  // it (a machine waking from sleep gets one tick, not a burst).
  void armTickLocked(long long n) {
    // A tick callback may be waiting for mu_ while stop runs; without this test it would arm a new
    // timer that nothing stops.
    if (stopped_) return;
    const auto now = clock_->Now();
    // With every_ at 1 h and the clock 3 h 20 min past the start, passed is 3 and n becomes 4, so
    // the next tick is due at 4 h. A clock set back before the start leaves n as it is. every_
    // must be above zero, since it divides here.
    if (now >= start_) {
      const long long passed = (now - start_) / every_;
      n = std::max(n, passed + 1);
    }
    const auto due = start_ + n * every_;
    tickId_ = timers_->AfterFunc(due - now, [self = shared_from_this(), n] {
      // raise takes mu_ itself, so it has to return before this callback locks the mutex to arm
      // the next tick.
      self->raise(self->tickDue_);
      std::lock_guard lk(self->mu_);
      self->armTickLocked(n + 1);
    });
  }

  const std::shared_ptr<automation::Clock> clock_;
  const std::shared_ptr<automation::TimerService> timers_;
  const std::chrono::milliseconds every_;
  const SysTime start_;
  // Guards everything below. Timer services call back without their own
  // locks, so AfterFunc and StopTimer may be called holding it.
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false, firstDue_ = false, tickDue_ = false;
  automation::TimerService::TimerId firstId_ = 0, tickId_ = 0;
};

}  // namespace

void Host::startPoller(std::chrono::milliseconds every, std::function<void(const Context&)> pass) {
  // Taken once, at the call: a poller started before begin would get a context that is never
  // cancelled and would not end at shut-down.
  const Context ctx = backgroundContext();
  {
    // Counted before the task is spawned, so a waitForPollers that follows at once cannot miss it.
    std::lock_guard lk(pollers_->mu);
    ++pollers_->running;
  }
  auto schedule = std::make_shared<PollerSchedule>(
      timings_.pollerClock ? timings_.pollerClock : automation::SystemClock(),
      timings_.pollerTimers ? timings_.pollerTimers : automation::SystemTimers(), every);
  // Armed here, not on the task, so the schedule counts from this call.
  schedule->arm(timings_.pollerFirstRun);
  // Wakes a task that is asleep in waitFirst or waitTick when the background context is cancelled.
  auto onDone = std::make_shared<DoneCallback>(ctx.OnDone([schedule] { schedule->stop(); }));
  // The task holds the pollers' shared state, not the host.
  std::shared_ptr<Pollers> st = pollers_;
  spawn([st, ctx, schedule, onDone, pass = std::move(pass)]() mutable {
    if (schedule->waitFirst()) {
      // A tick that fell before or during the pass has left its flag raised, so waitTick returns
      // at once and one more pass follows.
      do {
        pass(ctx);
      } while (!ctx.Done() && schedule->waitTick());
    }
    // The loop can also end on ctx.Done before the callback has run, and the timers must be
    // stopped in that case too.
    schedule->stop();
    onDone.reset();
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
  // The task gets its own copy of the function, so it does not touch the host after the delay.
  auto quit = platform_.quit;
  spawn([quit] {
    (void)Context::Background().SleepFor(std::chrono::milliseconds(400));
    quit();
  });
}

}  // namespace zz::app
