// The application's periodic jobs on its one scheduler.
#include <string_view>

#include "base/timefmt.h"
#include "internal/app_state.h"
#include "internal/automation/next_run.h"
#include "internal/automation/scheduler.h"
#include "internal/vault/file_service.h"

namespace zz::app {

namespace {

// Puts automation::Scheduler behind the JobScheduler interface, so startScheduler can keep either
// this or the one from timings_.scheduler in the same pointer. It is the sole owner of the wrapped
// scheduler.
class SchedulerAdapter final : public JobScheduler {
 public:
  explicit SchedulerAdapter(std::unique_ptr<automation::Scheduler> s) : s_(std::move(s)) {}
  void Register(automation::Job job) override { s_->Register(std::move(job)); }
  void Unregister(std::string_view name) override { s_->Unregister(name); }
  bool Stop() override { return s_->Stop(); }

 private:
  std::unique_ptr<automation::Scheduler> s_;
};

// A pass outcome that its owner counts as success.
bool countsAsSuccess(const Error& err, std::initializer_list<std::string_view> texts) {
  // The whole message must match exactly. Rewording one where it is produced turns a quiet skip
  // into a reported failure, so both places must change together.
  for (auto t : texts) {
    if (err.Message() == t) return true;
  }
  return false;
}

constexpr std::string_view kNoVault = "no vault is open";

}  // namespace

// Publishes the scheduler under servicesMu, then registers the jobs with the lock released.
// rescheduleDigestJob takes the same non-recursive mutex, so calling it inside the locked block
// would deadlock.
void App::startScheduler() {
  std::shared_ptr<JobScheduler> sched;
  {
    std::lock_guard lk(s_->servicesMu);
    // A repeated call leaves here, before any job is registered a second time.
    if (s_->scheduler) return;
    JobErrorCallback onError = [this](const std::string& job, const Error& err) { schedulerError(job, err); };
    if (timings_.scheduler) {
      sched = timings_.scheduler(onError);
    } else {
      auto real = automation::NewScheduler(1, 8);
      // The error callback is in place before the scheduler is published or given a job.
      real->OnJobError(onError);
      sched = std::make_shared<SchedulerAdapter>(std::move(real));
    }
    s_->scheduler = sched;
  }
  const auto* zone = automation::localZone();
  sched->Register({"nightly-reindex-embeddings", automation::dailyAt(2, 0, zone),
                   [this](const Context& c) { return runNightlyReindex(c); }});
  auto cfg = llmConfigSnapshot();
  // With no settings loaded this passes nullopt, which takes the unregister branch.
  rescheduleDigestJob(cfg ? std::optional<LLMConfig>(*cfg) : std::nullopt);
  sched->Register({"mac-reminders-periodic-sync", automation::everyInterval(std::chrono::minutes(15)),
                   [this](const Context& c) { return runMacRemindersScheduledSync(c); }});
  sched->Register({"backup-sync-periodic", automation::everyInterval(std::chrono::hours(6)),
                   [this](const Context& c) { return runScheduledBackupSync(c); }});
  sched->Register({"task-sync-periodic", automation::everyInterval(std::chrono::minutes(15)),
                   [this](const Context& c) { return runTaskSyncScheduled(c); }});

  const auto reminders = s_->neighbours->storedReminders();
  const SysTime now = std::chrono::time_point_cast<SysTime::duration>(std::chrono::system_clock::now());
  for (const auto& r : reminders) {
    auto at = base::ParseRFC3339(r.fireAt);
    if (!at) {
      log().Warn("reminder has an unparseable fire time, skipping", "id", r.id);
      continue;
    }
    // A reminder that came due while the app was not running fires shortly after start: due 09:00,
    // started 09:30:00, it runs at 09:30:10. Left in the past, its rule below would yield no run
    // at all.
    const SysTime due = *at > now ? *at : now + std::chrono::seconds(10);
    auto nb = s_->neighbours;
    // Copied because r refers into a local vector that is gone by the time the job runs.
    const std::string id = r.id;
    // A one-shot rule: asked at any time before due it answers due, and from due onwards it
    // answers kNoNextRun.
    sched->Register({"durable-reminder:" + id, [due](SysTime t) { return t < due ? due : automation::kNoNextRun; },
                     [nb, id](const Context& c) { return nb->fireReminder(c, id); }});
  }
}

// Called at startup and usable again whenever the settings change. The lock covers only the
// pointer copy, and the shared_ptr keeps the scheduler alive for the calls after it.
void App::rescheduleDigestJob(std::optional<LLMConfig> settings) {
  std::shared_ptr<JobScheduler> sched;
  {
    std::lock_guard lk(s_->servicesMu);
    sched = s_->scheduler;
  }
  // Nothing is lost before startup, since startScheduler calls this with the settings current at
  // that point.
  if (!sched) return;
  const auto* zone = automation::localZone();
  automation::NextRunFunc rule;
  if (settings && settings->DigestCadence == "daily") {
    rule = automation::dailyAt(settings->DigestHour, settings->DigestMinute, zone);
  } else if (settings && settings->DigestCadence == "weekly") {
    rule = automation::weeklyAt(settings->DigestWeekday, settings->DigestHour, settings->DigestMinute, zone);
  } else {
    // Missing settings and any cadence other than daily or weekly switch the digest off. Both
    // cadences share one job name, so this single call covers either.
    sched->Unregister("daily-digest");
    return;
  }
  auto nb = s_->neighbours;
  sched->Register({"daily-digest", std::move(rule), [nb](const Context& c) { return nb->dailyDigest(c); }});
}

void App::schedulerError(const std::string& job, const Error& err) {
  // Sanitized once, so the log line and the event carry the same text.
  const std::string text = applog::sanitizeForLog(err.Message());
  log().Error("scheduled job failed", "job", job, "err", text);
  emit("scheduler-error", Json{{"job", job}, {"error", text}});
}

Result<> App::runNightlyReindex(const Context& ctx) {
  // Having no open vault is a normal state at night, so it ends as success.
  if (files_->VaultPath().empty()) return {};
  return s_->neighbours->reindexEmbeddings(ctx, false);
}

Result<> App::runMacRemindersScheduledSync(const Context& ctx) {
  auto ok = s_->neighbours->macRemindersSync(ctx);
  // A missing Google connection or vault is an expected state for a job that runs every 15
  // minutes; other errors are passed on unchanged.
  if (!ok && countsAsSuccess(ok.error(), {"connect your Google account first to sync Apple Reminders with Google Tasks",
                                           kNoVault})) {
    return {};
  }
  return ok;
}

Result<> App::runScheduledBackupSync(const Context& ctx) {
  auto ok = s_->neighbours->backupPass(ctx);
  if (!ok && countsAsSuccess(ok.error(), {"automatic backup is not enabled, or no remote is selected", kNoVault,
                                           "an automatic backup is already in progress"})) {
    return {};
  }
  // Logged only for a pass that really succeeded, as the tolerated errors have already returned
  // above.
  if (ok) log().Info("automatic backup: pass complete");
  return ok;
}

Result<> App::runTaskSyncScheduled(const Context& ctx) {
  auto ok = s_->neighbours->taskSyncPass(ctx);
  // An overlap with a running pass is harmless here, because the next turn comes 15 minutes later.
  if (!ok && countsAsSuccess(ok.error(), {kNoVault, "a task sync pass is already in progress",
                                           "this integration is turned off (Settings → Integrations)"})) {
    return {};
  }
  return ok;
}

}  // namespace zz::app
