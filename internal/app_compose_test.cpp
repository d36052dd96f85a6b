// App's composition with recording neighbours: start-up and shut-down
// orders, the tool registry, the application jobs and the consent gate.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <thread>

#include "base/testing/temp_dir.h"
#include "internal/aitools/tool.h"
#include "internal/app.h"
#include "internal/applog/applog.h"
#include "internal/automation/clock.h"
#include "internal/automation/next_run.h"
#include "internal/automation/policy.h"
#include "internal/automation/scheduler.h"
#include "internal/bind.h"
#include "internal/neighbours.h"
#include "internal/vault/file_service.h"

namespace zz::app {
namespace {

using namespace std::chrono_literals;

// Runs every test in a fresh HOME and XDG tree.
class TempHome {
 public:
  TempHome() {
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
      setenv(v, (tmp_ / v).c_str(), 1);
    }
    unsetenv("ZARIVA_GA4_MEASUREMENT_ID");
    unsetenv("ZARIVA_GA4_API_SECRET");
  }
  fs::path dir() const { return tmp_.path(); }

 private:
  base::testing::TempDir tmp_{"zz-compose"};
};

// A log the test can read back line by line.
class LogFile {
 public:
  explicit LogFile(const fs::path& p) : path_(p), fd_(::open(p.c_str(), O_CREAT | O_WRONLY | O_APPEND, 0600)) {
    logger = std::make_shared<applog::Logger>(std::vector<int>{fd_});
  }
  ~LogFile() { ::close(fd_); }
  std::string text() const {
    std::ifstream f(path_);
    return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  }
  std::shared_ptr<applog::Logger> logger;

 private:
  fs::path path_;
  int fd_;
};

struct RecordingEvents : platform::EventSink {
  void Emit(std::string name, Json args) override {
    std::lock_guard lk(mu);
    got.emplace_back(name, args.empty() ? Json() : args[0]);
  }
  std::vector<std::pair<std::string, Json>> named(std::string_view n) {
    std::lock_guard lk(mu);
    std::vector<std::pair<std::string, Json>> out;
    for (auto& e : got) {
      if (e.first == n) out.push_back(e);
    }
    return out;
  }
  std::mutex mu;  // guards got; leaf lock
  std::vector<std::pair<std::string, Json>> got;
};

class CallLog {
 public:
  void add(std::string s) {
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(s));
  }
  std::vector<std::string> calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  void clear() {
    std::lock_guard lk(mu_);
    calls_.clear();
  }

 private:
  mutable std::mutex mu_;  // guards calls_; leaf lock
  std::vector<std::string> calls_;
};

// A cluster module that records its Init and Stop.
class RecordingModule final : public zividiv::Module, public zividiv::Stopper {
 public:
  RecordingModule(CallLog& log, ClusterService svc, std::string dep, bool failInit, bool provide)
      : log_(log), svc_(std::move(svc)), dep_(std::move(dep)), failInit_(failInit), provide_(provide) {}
  std::vector<std::string> DependsOn() const override {
    return dep_.empty() ? std::vector<std::string>{} : std::vector<std::string>{dep_};
  }
  Result<> Init(const Context&, zividiv::Registry& r) override {
    log_.add("init " + svc_.module);
    if (failInit_) return Error("no client id");
    if (!provide_) return {};
    std::string spoken = svc_.module;
    std::replace(spoken.begin(), spoken.end(), '-', ' ');
    return zividiv::Provide(r, svc_.key, CloudServiceRef(std::make_shared<const CloudService>(CloudService{spoken})));
  }
  Result<> Stop(const Context&) override {
    log_.add("stop " + svc_.module);
    return {};
  }
  std::string Name() const override { return svc_.module; }

 private:
  CallLog& log_;
  ClusterService svc_;
  std::string dep_;
  bool failInit_, provide_;
};

class FakeNeighbours : public Neighbours {
 public:
  CallLog log;
  bool failAIConfig = false, failCapture = false, failIndexClose = false, clipperOn = true;
  std::string failGoogleInit;     // module whose Init fails
  std::string unprovidedService;  // module that provides nothing
  std::vector<aitools::Tool> mcpTools;
  std::function<Result<>(const Context&)> backup = [](const Context&) { return Result<>(); };
  std::function<Result<>(const Context&)> keep = [](const Context&) { return Result<>(); };
  std::vector<StoredReminder> reminders;
  std::atomic<int> backupRuns{0}, digestRuns{0};

  Result<std::optional<LLMConfig>> loadAIConfig() override {
    log.add("loadAIConfig");
    if (failAIConfig) return Error("ai_config.json: unexpected end of input");
    return std::optional<LLMConfig>{};
  }
  Result<> closeSearchIndex() override {
    log.add("closeSearchIndex");
    if (failIndexClose) return Error("index locked");
    return {};
  }
  // The first neighbour call of an auto-maintenance pass over a readable
  // note; answering "up to date" ends the pass there.
  bool embeddingUpToDate(const std::string& path, const std::string&) override {
    log.add("autoMaintain " + path);
    return true;
  }
  bool hasMeetingAudio() override { return true; }
  void pruneOldRecordings() override { log.add("pruneOldRecordings"); }
  bool meetingRecording() override { return true; }
  Result<> stopMeetingCapture() override {
    log.add("stopMeetingCapture");
    if (failCapture) return Error("capture device gone");
    return {};
  }
  bool hasLocalTranscription() override { return true; }
  Result<> stopLocalTranscription() override {
    log.add("stopLocalTranscription");
    return {};
  }
  Result<> reindexEmbeddings(const Context&, bool force) override {
    log.add(std::string("reindexEmbeddings force=") + (force ? "true" : "false"));
    return {};
  }
  bool hasGoogleHealth() override { return true; }
  Result<> googleHealthSync(const Context&) override { return {}; }
  Result<> keepDriveCheck(const Context& c) override { return keep(c); }
  bool webClipperEnabled() override { return clipperOn; }
  Result<> startClipperServer() override {
    log.add("startClipperServer");
    return {};
  }
  Result<> stopClipperServer() override {
    log.add("stopClipperServer");
    return {};
  }
  Result<> dailyDigest(const Context&) override {
    ++digestRuns;
    return {};
  }
  Result<> macRemindersSync(const Context&) override { return {}; }
  Result<> taskSyncPass(const Context&) override { return {}; }
  Result<> backupPass(const Context& c) override {
    ++backupRuns;
    return backup(c);
  }
  std::vector<StoredReminder> storedReminders() override { return reminders; }
  void registerMCPTools(aitools::Registry& r) override {
    log.add("registerMCPTools");
    for (const auto& t : mcpTools) r.Register(t);
  }
  std::vector<std::shared_ptr<zividiv::Module>> googleModules() override { return modules(googleClusterServices()); }
  std::vector<std::shared_ptr<zividiv::Module>> icloudCloudKitModules() override {
    return modules(icloudClusterServices());
  }

 private:
  std::vector<std::shared_ptr<zividiv::Module>> modules(const std::vector<ClusterService>& table) {
    std::vector<std::shared_ptr<zividiv::Module>> out;
    for (std::size_t i = 0; i < table.size(); ++i) {
      out.push_back(std::make_shared<RecordingModule>(log, table[i], i == 0 ? "" : table[0].module,
                                                      table[i].module == failGoogleInit,
                                                      table[i].module != unprovidedService));
    }
    return out;
  }
};

struct Harness {
  TempHome home;
  LogFile logFile{home.dir() / "test.log"};
  std::shared_ptr<FakeNeighbours> n = std::make_shared<FakeNeighbours>();
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  AppTimings timings;
  std::unique_ptr<App> app;

  Harness() { timings.pollerFirstRun = 1h; }
  App& make() {
    AppPlatform p{dialogs, std::make_shared<platform::RecordingUrlOpener>(), events};
    p.neighbours = n;
    p.log = logFile.logger;
    app = NewApp(std::move(p), timings);
    return *app;
  }
  void start() {
    app->startup(Context::Background());
    app->markReady();
  }
};

std::vector<std::string> names(const aitools::Registry& r) {
  std::vector<std::string> out;
  for (const auto& t : r.List()) out.push_back(t.Name);
  return out;
}

std::vector<std::string> withPrefix(const std::vector<std::string>& calls, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& c : calls) {
    if (c.starts_with(prefix)) out.push_back(c);
  }
  return out;
}

const std::vector<std::string> kBuiltInTools = {
    "search_notes", "read_note", "propose_note_edit", "create_note", "list_dashboards", "list_dashboard_templates",
    "create_dashboard_from_template", "propose_dashboard", "list_reminders", "create_reminder", "cancel_reminder",
    "list_tags", "search_notes_by_tag", "add_note_tags", "rename_tag", "list_vault_folders", "list_note_templates",
    "suggest_document_edits", "format_document", "list_cross_suite_documents", "read_cross_suite_document",
    "sync_cross_suite_document", "update_spreadsheet_cells", "resolve_cross_suite_conflict", "tasksync_list",
    "tasksync_status", "tasksync_create", "tasksync_complete", "tasksync_run"};
const std::vector<std::string> kGoogleTools = {
    "list_calendar_events", "create_calendar_event", "update_calendar_event", "delete_calendar_event",
    "list_drive_folders", "create_drive_folder", "search_drive_files", "list_task_lists", "list_tasks",
    "create_task", "complete_task", "list_docs", "read_doc", "create_doc", "read_sheet", "search_contacts"};

TEST(AppLifecycle, StartupAndShutdownRunTheirStepsInOrderAndSurviveFailures) {
  Harness h;
  h.n->failAIConfig = true;
  h.n->failCapture = true;
  h.n->failIndexClose = true;
  h.make();
  h.start();
  const std::vector<std::string> google = {"google-auth", "google-tasks", "google-calendar", "google-drive",
                                           "google-docs", "google-sheets", "google-slides", "google-people",
                                           "google-meet"};
  std::vector<std::string> want = {"loadAIConfig", "pruneOldRecordings"};
  for (const auto& m : google) want.push_back("init " + m);
  for (const auto* m : {"icloud-auth", "icloud-clouddocs", "icloud-clouddrive"}) want.push_back(std::string("init ") + m);
  want.insert(want.end(), {"registerMCPTools", "startClipperServer"});
  EXPECT_EQ(h.n->log.calls(), want);
  EXPECT_EQ(h.app->pollersRunning(), 2);

  h.n->log.clear();
  h.app->shutdown(Context::Background());
  want = {"stopClipperServer", "stopMeetingCapture", "stopLocalTranscription"};
  for (auto it = google.rbegin(); it != google.rend(); ++it) want.push_back("stop " + *it);
  want.insert(want.end(), {"stop icloud-clouddrive", "stop icloud-clouddocs", "stop icloud-auth",
                           "closeSearchIndex"});
  EXPECT_EQ(h.n->log.calls(), want);
  EXPECT_EQ(h.app->pollersRunning(), 0);

  const std::string log = h.logFile.text();
  for (const char* line : {"msg=\"failed to load persisted AI config\" err=\"ai_config.json: unexpected end of input\"",
                           "msg=\"failed to stop meeting capture during shutdown\" err=\"capture device gone\"",
                           "msg=\"failed to close search index\" err=\"index locked\""}) {
    EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << log;
  }
}

TEST(AppLifecycle, ClusterFailuresLeaveOnlyTheirServicesEmpty) {
  struct Case {
    std::string failInit, unprovided, logLine;
    std::size_t tools;
  };
  const std::vector<Case> cases = {
      {"google-calendar", "", "msg=\"failed to initialize Google modules\"", kBuiltInTools.size()},
      {"", "google-drive", "msg=\"failed to resolve service\" service=google-drive", 29u + 16u - 3u},
  };
  for (const auto& c : cases) {
    Harness h;
    h.n->failGoogleInit = c.failInit;
    h.n->unprovidedService = c.unprovided;
    h.make();
    h.start();
    EXPECT_EQ(h.app->aiToolRegistry()->Len(), c.tools) << c.logLine;
    EXPECT_NE(h.logFile.text().find(c.logLine), std::string::npos) << h.logFile.text();
    // The iCloud cluster starts regardless.
    EXPECT_EQ(withPrefix(h.n->log.calls(), "init icloud").size(), 3u);
    h.app->shutdown(Context::Background());
  }
}

// The application scheduler with one extra job the test controls.
struct StuckJob {
  std::mutex mu;  // guards released and ended; leaf lock
  std::condition_variable cv;
  bool started = false, released = false, ended = false;
  Result<> run() {
    std::unique_lock lk(mu);
    started = true;
    cv.notify_all();
    cv.wait(lk, [&] { return released; });
    ended = true;
    cv.notify_all();
    return {};
  }
};

class RealScheduler final : public JobScheduler {
 public:
  explicit RealScheduler(std::unique_ptr<automation::Scheduler> s) : s(std::move(s)) {}
  void Register(automation::Job job) override { s->Register(std::move(job)); }
  void Unregister(std::string_view name) override { s->Unregister(name); }
  bool Stop() override { return s->Stop(); }
  std::unique_ptr<automation::Scheduler> s;
};

TEST(AppLifecycle, StuckJobAndPollerAreCutOffAndTheRestStops) {
  Harness h;
  auto job = std::make_shared<StuckJob>();
  auto keepRelease = std::make_shared<StuckJob>();
  h.timings.pollerFirstRun = 10ms;
  h.timings.pollerWaitCap = 300ms;
  h.timings.scheduler = [job](JobErrorCallback onError) -> std::shared_ptr<JobScheduler> {
    auto s = automation::NewScheduler(1, 8);
    s->OnJobError(onError);
    const auto due = std::chrono::system_clock::now() + 10ms;
    s->Register({"stuck", [due](SysTime t) { return t < due ? due : automation::kNoNextRun; },
                 [job](const Context&) { return job->run(); }});
    return std::make_shared<RealScheduler>(std::move(s));
  };
  h.n->keep = [keepRelease](const Context&) { return keepRelease->run(); };
  h.make();
  h.start();
  for (auto* s : {job.get(), keepRelease.get()}) {
    std::unique_lock lk(s->mu);
    ASSERT_TRUE(s->cv.wait_for(lk, 5s, [&] { return s->started; }));
  }
  h.n->log.clear();
  const auto t0 = std::chrono::steady_clock::now();
  h.app->shutdown(Context::Background());
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 8s);
  const auto calls = h.n->log.calls();
  ASSERT_FALSE(calls.empty());
  EXPECT_EQ(calls.front(), "stopClipperServer");
  EXPECT_EQ(calls.back(), "closeSearchIndex");
  EXPECT_NE(h.logFile.text().find("pollers did not stop in time"), std::string::npos);
  for (auto* s : {job.get(), keepRelease.get()}) {
    std::unique_lock lk(s->mu);
    s->released = true;
    s->cv.notify_all();
    ASSERT_TRUE(s->cv.wait_for(lk, 5s, [&] { return s->ended; }));
  }
  for (int i = 0; i < 200 && h.app->pollersRunning() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(h.app->pollersRunning(), 0);
}

TEST(AppToolRegistry, OrderAndCountsBySource) {
  aitools::Tool echo{"mcp__srv__echo", "echo", "{}", nullptr, true};
  aitools::Tool shadow{"read_note", "an MCP tool with a built-in's name", "{}", nullptr, true};
  struct Case {
    const char* name;
    std::string failInit;
    std::vector<aitools::Tool> mcp;
    std::vector<std::string> want;
  };
  std::vector<std::string> all = kBuiltInTools;
  all.insert(all.end(), kGoogleTools.begin(), kGoogleTools.end());
  std::vector<std::string> withMcp = kBuiltInTools;
  withMcp.push_back("mcp__srv__echo");
  withMcp.insert(withMcp.end(), kGoogleTools.begin(), kGoogleTools.end());
  const std::vector<Case> cases = {
      {"every service", "", {}, all},
      {"google failed", "google-auth", {}, kBuiltInTools},
      {"mcp tools, one shadowing", "", {echo, shadow}, withMcp},
  };
  for (const auto& c : cases) {
    Harness h;
    h.n->failGoogleInit = c.failInit;
    h.n->mcpTools = c.mcp;
    h.make();
    h.start();
    auto reg = h.app->aiToolRegistry();
    ASSERT_TRUE(reg) << c.name;
    EXPECT_EQ(names(*reg), c.want) << c.name;
    if (!c.mcp.empty()) { EXPECT_EQ(reg->Get("read_note")->Description, shadow.Description); }
    h.app->shutdown(Context::Background());
  }
  EXPECT_EQ(all.size(), 45u);
  EXPECT_EQ(kBuiltInTools.size(), 29u);
}

TEST(AppToolRegistry, RebuildLeavesARunningTurnOnItsRegistry) {
  Harness h;
  h.make();
  h.start();
  auto turn = h.app->aiToolRegistry();
  h.n->mcpTools = {aitools::Tool{"mcp__srv__new", "", "{}", nullptr, true}};
  h.app->rebuildAIToolRegistry();
  EXPECT_EQ(turn->Len(), 45u);
  EXPECT_FALSE(turn->Get("mcp__srv__new"));
  EXPECT_EQ(h.app->aiToolRegistry()->Len(), 46u);
  // Stand-in tools answer that their service is missing.
  auto res = turn->Get("list_tags")->Execute(Context::Background(), "{}");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "application tools is unavailable in this session");
  h.app->shutdown(Context::Background());
}

// Records registrations instead of arming timers.
class RecordingScheduler final : public JobScheduler {
 public:
  void Register(automation::Job job) override {
    std::lock_guard lk(mu);
    calls.push_back("register " + job.Name);
    jobs[job.Name] = std::move(job);
  }
  void Unregister(std::string_view name) override {
    std::lock_guard lk(mu);
    calls.push_back("unregister " + std::string(name));
    jobs.erase(std::string(name));
  }
  bool Stop() override { return true; }
  std::mutex mu;  // guards calls and jobs; leaf lock
  std::vector<std::string> calls;
  std::map<std::string, automation::Job> jobs;
};

TEST(AppJobs, RegistrationsAndTheDigestRule) {
  Harness h;
  auto sched = std::make_shared<RecordingScheduler>();
  h.timings.scheduler = [sched](JobErrorCallback) { return sched; };
  h.n->reminders = {{"r1", "2030-01-02T03:04:05Z"}, {"bad", "tomorrow"}};
  h.make();
  h.start();
  EXPECT_EQ(sched->calls, (std::vector<std::string>{"register nightly-reindex-embeddings", "unregister daily-digest",
                                                     "register mac-reminders-periodic-sync",
                                                     "register backup-sync-periodic", "register task-sync-periodic",
                                                     "register durable-reminder:r1"}));
  EXPECT_NE(h.logFile.text().find("reminder has an unparseable fire time, skipping"), std::string::npos);

  const auto* zone = automation::localZone();
  const SysTime ref = *ParseRFC3339("2026-03-08T09:00:00Z");
  struct Case {
    std::string cadence;
    int weekday, hour, minute;
    automation::NextRunFunc want;  // empty: no digest job
  };
  const std::vector<Case> cases = {
      {"weekly", 3, 8, 15, automation::weeklyAt(3, 8, 15, zone)},
      {"", 0, 8, 0, nullptr},
      {"daily", 0, 2, 30, automation::dailyAt(2, 30, zone)},
      {"Daily", 0, 2, 30, nullptr},
      {"weekly", 0, 8, 0, automation::weeklyAt(0, 8, 0, zone)},
  };
  for (const auto& c : cases) {
    h.app->rescheduleDigestJob(LLMConfig{false, c.cadence, c.hour, c.minute, c.weekday});
    std::lock_guard lk(sched->mu);
    auto it = sched->jobs.find("daily-digest");
    ASSERT_EQ(it != sched->jobs.end(), static_cast<bool>(c.want)) << c.cadence;
    if (c.want) { EXPECT_EQ(it->second.NextRun(ref), c.want(ref)) << c.cadence; }
  }
  // The nightly job does nothing without a vault, and refreshes unforced with one.
  Context bg = Context::Background();
  EXPECT_TRUE(sched->jobs["nightly-reindex-embeddings"].Run(bg));
  h.app->files().SetVaultPath(h.home.dir());
  EXPECT_TRUE(sched->jobs["nightly-reindex-embeddings"].Run(bg));
  EXPECT_EQ(withPrefix(h.n->log.calls(), "reindex"), std::vector<std::string>{"reindexEmbeddings force=false"});
  h.app->shutdown(Context::Background());
}

TEST(AppJobs, OnlyRealBackupFailuresReachTheUI) {
  struct Case {
    std::string passError;  // "" succeeds
    bool event;
  };
  const std::vector<Case> cases = {
      {"rclone failed: token=ghp_abcdefghijklmnopqrstuvwxyz0123456789 rejected", true},
      {"automatic backup is not enabled, or no remote is selected", false},
      {"no vault is open", false},
      {"an automatic backup is already in progress", false},
      {"", false},
  };
  for (const auto& c : cases) {
    Harness h;
    auto clock = std::make_shared<automation::ManualClock>(std::chrono::system_clock::now());
    h.timings.scheduler = [clock](JobErrorCallback onError) -> std::shared_ptr<JobScheduler> {
      auto s = automation::NewScheduler(1, 8, {clock, clock, nullptr});
      s->OnJobError(onError);
      return std::make_shared<RealScheduler>(std::move(s));
    };
    h.n->backup = [e = c.passError](const Context&) -> Result<> {
      if (e.empty()) return {};
      return Error(e);
    };
    h.make();
    h.start();
    // Step through the scheduler's wait slices up to the first backup run.
    // Pausing between steps lets the one worker empty its 8 slots.
    for (int m = 0; m <= 6 * 12; ++m) {
      clock->Advance(5min);
      std::this_thread::sleep_for(3ms);
    }
    for (int i = 0; i < 300 && h.n->backupRuns.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(h.n->backupRuns.load(), 1) << c.passError;
    h.app->shutdown(Context::Background());  // waits for the worker, so its report is in
    // Stepping fast may drop runs of the 15-minute jobs; only the backup's
    // reports matter here.
    auto got = h.events->named("scheduler-error");
    std::erase_if(got, [](const auto& e) { return e.second["job"] != "backup-sync-periodic"; });
    if (!c.event) {
      EXPECT_TRUE(got.empty()) << c.passError << " " << (got.empty() ? "" : DumpJson(got[0].second));
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second["job"], "backup-sync-periodic");
    EXPECT_EQ(got[0].second["error"], applog::sanitizeForLog(c.passError));
    EXPECT_EQ(got[0].second["error"].get<std::string>().find("ghp_abcdef"), std::string::npos);
    EXPECT_NE(h.logFile.text().find("scheduled job failed"), std::string::npos);
  }
}

// A question dialog that stays open until the test answers it.
class HeldDialogs final : public platform::ScriptedDialogs {
 public:
  Result<std::string> Question(const platform::QuestionDialogOptions& o) override {
    std::unique_lock lk(mu);
    asked.push_back(o);
    cv.notify_all();
    cv.wait(lk, [&] { return answer.has_value(); });
    return *answer;
  }
  void release(std::string a) {
    std::lock_guard lk(mu);
    answer = std::move(a);
    cv.notify_all();
  }
  std::mutex mu;  // guards asked and answer; leaf lock
  std::condition_variable cv;
  std::vector<platform::QuestionDialogOptions> asked;
  std::optional<std::string> answer;
};

TEST(AppConsent, RefusalsAndAnswers) {
  const std::string runCode21 = DumpJson(Json{{"code", std::string(20, '\n') + "x"}, {"language", "python"}});
  const std::string runCode20 = DumpJson(Json{{"code", std::string(19, '\n') + "x\n"}, {"language", "python"}});
  struct Case {
    const char* name;
    bool ready;
    std::string tool, args, dialogAnswer;
    bool approved;
    std::string error;  // "" when no error
    std::string expiredReason;
  };
  const std::vector<Case> cases = {
      {"before ready", false, "create_note", "{}", "Allow", false,
       "tool call denied by the user: no UI available to confirm the call", ""},
      {"too long code", true, "RunCode", runCode21, "Allow", false,
       "tool call denied by the user: this code block is 21 lines and the confirmation dialog can only show 20, so "
       "there is no way to show you everything that would run. Run it in a terminal, or split it into blocks of at "
       "most 20 lines",
       ""},
      {"allowed code", true, "RunCode", runCode20, "Allow", true, "", "answered"},
      {"denied", true, "create_note", "{}", "Deny", false, "", "answered"},
      {"closed dialog", true, "create_note", "{}", "", false, "", "answered"},
  };
  for (const auto& c : cases) {
    Harness h;
    h.make();
    if (c.ready) h.start();
    h.dialogs->Queue({c.dialogAnswer});
    auto got = h.app->ConfirmToolCall(Context::Background(), c.tool, c.args);
    if (!c.error.empty()) {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.error);
      EXPECT_TRUE(got.error().Is(automation::ErrToolCallDenied));
      EXPECT_TRUE(h.dialogs->Asked().empty()) << c.name;
    } else {
      ASSERT_TRUE(got) << c.name << ": " << got.error().Message();
      EXPECT_EQ(*got, c.approved) << c.name;
    }
    auto req = h.events->named("tool-confirm-request");
    auto exp = h.events->named("tool-confirm-expired");
    ASSERT_EQ(exp.size(), c.expiredReason.empty() ? 0u : 1u) << c.name;
    if (!exp.empty()) {
      ASSERT_EQ(req.size(), 1u);
      EXPECT_EQ(req[0].second["id"], exp[0].second["id"]);
      EXPECT_EQ(req[0].second["tool"], c.tool);
      EXPECT_EQ(exp[0].second["reason"], c.expiredReason);
      EXPECT_TRUE(req[0].second["expiresAt"].is_string());
    }
    if (c.ready) h.app->shutdown(Context::Background());
  }
}

TEST(AppConsent, ArgumentDisplayLimits) {
  struct Case {
    std::string tool;
    std::size_t size;
    bool whole;
  };
  const std::vector<Case> cases = {
      {"create_note", 4096, true}, {"create_note", 5000, false}, {"RunCode", 5000, true}, {"RunCode", 70000, false}};
  for (const auto& c : cases) {
    Harness h;
    h.make();
    h.start();
    std::string args = c.tool == "RunCode"
                           ? DumpJson(Json{{"code", std::string(c.size, 'a')}, {"language", "python"}})
                           : std::string(c.size, 'a');
    (void)h.app->ConfirmToolCall(Context::Background(), c.tool, args);
    auto req = h.events->named("tool-confirm-request");
    ASSERT_EQ(req.size(), 1u);
    const std::string shown = req[0].second["args"];
    EXPECT_EQ(shown == args, c.whole) << c.tool << " " << c.size;
    if (!c.whole) { EXPECT_LT(shown.size(), args.size()); }
    h.app->shutdown(Context::Background());
  }
}

TEST(AppConsent, TheFirstOfAnswerCancellationAndTimeOutWins) {
  struct Case {
    const char* name;
    std::string reason, error;
  };
  const std::vector<Case> cases = {
      {"cancelled", "cancelled", "tool call denied by the user: chat turn ended before the call was approved (context canceled)"},
      {"timeout", "timeout", "tool call denied by the user: confirmation timed out"},
      {"answered through the bridge", "answered", ""},
  };
  for (const auto& c : cases) {
    Harness h;
    auto held = std::make_shared<HeldDialogs>();
    h.dialogs = held;
    h.timings.confirmTimeout = c.reason == "timeout" ? 150ms : 30s;
    h.make();
    h.start();
    auto [ctx, cancel] = Context::WithCancel(Context::Background());
    std::thread answerer([&, cancel = cancel] {
      std::unique_lock lk(held->mu);
      held->cv.wait(lk, [&] { return !held->asked.empty(); });
      lk.unlock();
      if (c.reason == "cancelled") cancel();
      if (c.reason == "answered") {
        auto req = h.events->named("tool-confirm-request");
        ASSERT_EQ(req.size(), 1u);
        EXPECT_TRUE(h.app->AIRespondToolConfirm(req[0].second["id"], true));
      }
    });
    auto got = h.app->ConfirmToolCall(ctx, "create_note", "{}");
    answerer.join();
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name;
      EXPECT_TRUE(*got);
    } else {
      ASSERT_FALSE(got) << c.name;
      EXPECT_EQ(got.error().Message(), c.error);
      EXPECT_TRUE(got.error().Is(automation::ErrToolCallDenied));
    }
    auto exp = h.events->named("tool-confirm-expired");
    ASSERT_EQ(exp.size(), 1u);
    EXPECT_EQ(exp[0].second["reason"], c.reason);
    EXPECT_FALSE(h.app->AIRespondToolConfirm(exp[0].second["id"], true)) << "settled requests are gone";
    held->release("Deny");
    h.app->shutdown(Context::Background());
    std::this_thread::sleep_for(20ms);  // the dialog's task lets go of the fake
  }
}

// A vault folder in the harness's HOME holding these files, open in the
// file service, with auto-maintenance switched on or off.
fs::path openNoteVault(Harness& h, const std::vector<std::string>& files, std::optional<bool> autoMaintain) {
  fs::path vault = h.home.dir() / "vault";
  fs::create_directories(vault);
  for (const auto& f : files) std::ofstream(vault / f) << "Some words.\n";
  h.app->files().SetVaultPath(vault);
  if (autoMaintain) {
    auto cfg = std::make_shared<LLMConfig>();
    cfg->AutoMaintain = *autoMaintain;
    h.app->setLLMConfig(cfg);
  }
  return vault;
}

TEST(AppClipper, OnlyPlainClipsWithAutoSummaryReachAutoMaintenance) {
  struct Case {
    bool encrypted, autoSummary, queued;
  };
  const std::vector<Case> cases = {{false, true, true}, {true, true, false}, {false, false, false}};
  for (const auto& c : cases) {
    Harness h;
    auto clock = std::make_shared<automation::ManualClock>(std::chrono::system_clock::now());
    h.timings.queueTimers = clock;
    h.make();
    auto cb = h.app->clipperCallbacks();
    EXPECT_EQ(cb.VaultPath(), "");
    h.start();
    const std::string clip = (openNoteVault(h, {"clip.md"}, true) / "clip.md").string();
    EXPECT_EQ(cb.VaultPath(), (h.home.dir() / "vault").string());
    cb.OnNoteClipped(ClipResult{clip, c.encrypted}, c.autoSummary);
    clock->Advance(3s);
    const std::vector<std::string> want =
        c.queued ? std::vector<std::string>{"autoMaintain " + clip} : std::vector<std::string>{};
    for (int i = 0; i < 200 && withPrefix(h.n->log.calls(), "autoMaintain").size() != want.size(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    h.app->shutdown(Context::Background());
    EXPECT_EQ(withPrefix(h.n->log.calls(), "autoMaintain"), want) << c.encrypted << c.autoSummary;
  }
}

TEST(AppAutoMaintain, ChangedNotesAreQueuedOnlyWhenOnAndMarkdown) {
  struct Case {
    std::string path;
    std::optional<bool> setting;  // none: settings never loaded
    bool queued;
  };
  const std::vector<Case> cases = {
      {"a.md", true, true}, {"a.txt", true, false}, {"a.md", false, false}, {"a.md", std::nullopt, false}};
  for (const auto& c : cases) {
    Harness h;
    auto clock = std::make_shared<automation::ManualClock>(std::chrono::system_clock::now());
    h.timings.queueTimers = clock;
    h.make();
    const std::string path = (h.home.dir() / "vault" / c.path).string();
    h.app->enqueueAutoMaintain(path);  // before start-up there is no queue
    h.start();
    openNoteVault(h, {"a.md", "a.txt"}, c.setting);
    h.app->enqueueAutoMaintain(path);
    clock->Advance(3s);
    const std::vector<std::string> want =
        c.queued ? std::vector<std::string>{"autoMaintain " + path} : std::vector<std::string>{};
    for (int i = 0; i < 200 && withPrefix(h.n->log.calls(), "autoMaintain").size() != want.size(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    h.app->shutdown(Context::Background());
    EXPECT_EQ(withPrefix(h.n->log.calls(), "autoMaintain"), want) << path;
  }
}

TEST(AppBound, RestartQuitsTheWindowOnlyOnceReadyAnd400msLater) {
  for (bool ready : {false, true}) {
    Harness h;
    std::mutex mu;  // guards quitAt; leaf lock
    std::condition_variable cv;
    std::optional<std::chrono::steady_clock::time_point> quitAt;
    AppPlatform p{h.dialogs, std::make_shared<platform::RecordingUrlOpener>(), h.events};
    p.neighbours = h.n;
    p.log = h.logFile.logger;
    p.quit = [&] {
      std::lock_guard lk(mu);
      quitAt = std::chrono::steady_clock::now();
      cv.notify_all();
    };
    auto app = NewApp(std::move(p), h.timings);
    if (ready) app->markReady();
    const auto t0 = std::chrono::steady_clock::now();
    app->quitSoon();
    std::unique_lock lk(mu);
    EXPECT_EQ(cv.wait_for(lk, 1500ms, [&] { return quitAt.has_value(); }), ready);
    if (ready) {
      EXPECT_GE(*quitAt - t0, 400ms);
    }
  }
}

struct NoWindow : platform::WindowControl {
  void Fullscreen() override {}
  void Unfullscreen() override {}
  bool IsFullscreen() const override { return false; }
};

TEST(AppBound, AnalyticsUpdatesAndRunCodeAnswerAsTheUIExpects) {
  Harness h;
  h.make();
  GoogleAPI google{*h.app};
  NoWindow window;
  Bridge bridge;
  bindAll(bridge, *h.app, google, window);
  ASSERT_TRUE(bridge.Check());
  struct Case {
    std::string op;
    Json args;
    std::string envelope;  // exact, or a prefix when it ends with "…"
  };
  const std::vector<Case> cases = {
      {"AnalyticsGetStatus", Json::array(), R"({"ok":true,"r":{"enabled":false,"configured":false}})"},
      {"AnalyticsSetEnabled", Json::array({true}), R"({"ok":true,"r":{"enabled":true,"configured":false}})"},
      {"AnalyticsGetStatus", Json::array(), R"({"ok":true,"r":{"enabled":true,"configured":false}})"},
      {"AnalyticsTrack", Json::array({"welcome_tour_start", Json::object()}), R"({"ok":true,"r":null})"},
      {"AnalyticsTrack", Json::array({"tour_step", Json::object()}),
       R"({"ok":false,"e":"analytics track: analytics event is not in the…)"},
      {"GetAppVersion", Json::array(), R"({"ok":true,"r":"dev"})"},
      {"RunCode", Json::array({"cobol", "x"}),
       R"({"ok":false,"e":"code execution is not supported for language \"cobol\".…)"},
      {"AIRespondToolConfirm", Json::array({"nope", true}),
       R"({"ok":false,"e":"no pending tool confirmation \"nope\""})"},
  };
  for (const auto& c : cases) {
    const std::string got = Envelope(bridge.CallNow("App", c.op, c.args));
    if (c.envelope.ends_with("…")) {
      EXPECT_TRUE(got.starts_with(c.envelope.substr(0, c.envelope.size() - std::string("…").size()))) << got;
    } else {
      EXPECT_EQ(got, c.envelope) << c.op;
    }
  }
}

}  // namespace
}  // namespace zz::app
