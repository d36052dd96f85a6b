// App's composition with recording stand-ins: start-up and shut-down
// orders, the tool registry, the application jobs and the web clipper's
// hand-off to auto-maintenance.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <set>
#include <sstream>
#include <thread>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/aitools/tool.h"
#include "internal/app/aitools/feature.h"
#include "internal/app/app.h"
#include "internal/app/automaintain/feature.h"
#include "internal/app/digest/feature.h"
#include "internal/app/embeddings/feature.h"
#include "internal/app/google/feature.h"
#include "internal/app/host/test_support.h"
#include "internal/app/llm/feature.h"
#include "internal/app/localtranscription/feature.h"
#include "internal/app/mcpclient/feature.h"
#include "internal/app/meeting/feature.h"
#include "internal/app/reminders/feature.h"
#include "internal/app/standins/backup.h"
#include "internal/app/standins/clipper.h"
#include "internal/app/standins/folderbridges.h"
#include "internal/app/standins/icloud.h"
#include "internal/app/vault/feature.h"
#include "internal/applog/applog.h"
#include "internal/automation/clock.h"
#include "internal/automation/next_run.h"
#include "internal/automation/scheduler.h"
#include "internal/bridge/bridge.h"
#include "internal/vault/note_errors.h"
#include "zividiv/services.h"
#include "internal/vault/note_walker.h"

namespace zz::app {
namespace {

using testing::RecordingEvents;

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

// A cluster module that records its Init and Stop around the module it
// stands for: failInit refuses, provide off skips the inner Init.
class RecordingModule final : public zividiv::Module, public zividiv::Stopper {
 public:
  RecordingModule(CallLog& log, std::shared_ptr<zividiv::Module> inner, bool failInit, bool provide)
      : log_(log), inner_(std::move(inner)), failInit_(failInit), provide_(provide) {}
  std::vector<std::string> DependsOn() const override { return inner_->DependsOn(); }
  Result<> Init(const Context& ctx, zividiv::Registry& r) override {
    log_.add("init " + Name());
    if (failInit_) return Error("no client id");
    if (!provide_) return {};
    return inner_->Init(ctx, r);
  }
  Result<> Stop(const Context&) override {
    log_.add("stop " + Name());
    return {};
  }
  std::string Name() const override { return inner_->Name(); }

 private:
  CallLog& log_;
  std::shared_ptr<zividiv::Module> inner_;
  bool failInit_, provide_;
};

// What the recording stand-ins do and what they saw.
struct Script {
  CallLog log;
  bool failAIConfig = false, failCapture = false, failIndexClose = false, clipperOn = true;
  std::string failGoogleInit;     // module whose Init fails
  std::string unprovidedService;  // module that provides nothing
  std::vector<aitools::Tool> mcpTools;
  std::function<Result<>(const Context&)> backup = [](const Context&) { return Result<>(); };
  std::function<Result<>(const Context&)> keep = [](const Context&) { return Result<>(); };
  std::atomic<int> backupRuns{0};

  std::vector<std::shared_ptr<zividiv::Module>> recording(const std::vector<std::shared_ptr<zividiv::Module>>& inner) {
    std::vector<std::shared_ptr<zividiv::Module>> out;
    for (const auto& m : inner) {
      out.push_back(
          std::make_shared<RecordingModule>(log, m, m->Name() == failGoogleInit, m->Name() != unprovidedService));
    }
    return out;
  }
};

// The real AI settings, over a settings file that is not JSON when asked.
struct FakeLLM : LLMFeature {
  FakeLLM(Host& h, Script& s) : LLMFeature(h, {}), s(s) {}
  void Start(const Context& ctx) override {
    s.log.add("loadAIConfig");
    if (s.failAIConfig) {
      fs::create_directories(settings().aiConfigPath().parent_path());
      std::ofstream(settings().aiConfigPath()) << "{";
    }
    LLMFeature::Start(ctx);
  }
  Script& s;
};

// The first call of an auto-maintenance pass over a readable note reaches
// the embedding store; answering "up to date" ends the pass there.
struct FakeEmbeddings : EmbeddingsFeature {
  FakeEmbeddings(Host& h, Script& s, std::function<fs::path()> vaultPath)
      : EmbeddingsFeature(h, {std::move(vaultPath)}), s(s) {}
  bool embeddingUpToDate(const std::string& path, const std::string&) override {
    s.log.add("autoMaintain " + path);
    return true;
  }
  Result<embeddings::EmbeddingsStatus> reindex(const Context&, bool force) override {
    s.log.add(std::string("reindexEmbeddings force=") + (force ? "true" : "false"));
    return embeddings::EmbeddingsStatus{};
  }
  Script& s;
};

struct FakeVault : VaultFeature {
  FakeVault(Host& h, Script& s) : VaultFeature(h), s(s) {}
  Result<> closeSearchIndex() override {
    s.log.add("closeSearchIndex");
    if (s.failIndexClose) return Error("index locked");
    return {};
  }
  Script& s;
};

struct FakeMeeting : MeetingFeature {
  FakeMeeting(Host& h, Script& s) : MeetingFeature(h), s(s) {}
  void pruneOldRecordings() override { s.log.add("pruneOldRecordings"); }
  bool meetingRecording() override { return true; }
  Result<> stopMeetingCapture() override {
    s.log.add("stopMeetingCapture");
    if (s.failCapture) return Error("capture device gone");
    return {};
  }
  Script& s;
};

struct FakeLocalTranscription : LocalTranscriptionFeature {
  FakeLocalTranscription(Host& h, Script& s) : LocalTranscriptionFeature(h, nullptr), s(s) {}
  bool hasLocalTranscription() override { return true; }
  Result<> stopLocalTranscription() override {
    s.log.add("stopLocalTranscription");
    return {};
  }
  Script& s;
};

struct FakeFolderBridges : FolderBridgesStandIn {
  FakeFolderBridges(Host& h, Script& s) : FolderBridgesStandIn(h), s(s) {}
  Result<> keepDriveCheck(const Context& c) override { return s.keep(c); }
  Script& s;
};

struct FakeClipper : ClipperStandIn {
  FakeClipper(Host& h, Script& s) : ClipperStandIn(h, {}), s(s) {}
  bool webClipperEnabled() override { return s.clipperOn; }
  Result<> startClipperServer() override {
    s.log.add("startClipperServer");
    return {};
  }
  Result<> stopClipperServer() override {
    s.log.add("stopClipperServer");
    return {};
  }
  Script& s;
};

struct FakeBackup : BackupStandIn {
  FakeBackup(Host& h, Script& s) : BackupStandIn(h), s(s) {}
  Result<> backupPass(const Context& c) override {
    ++s.backupRuns;
    return s.backup(c);
  }
  Script& s;
};

struct FakeMCP : MCPFeature {
  FakeMCP(Host& h, Script& s) : MCPFeature(h, {[] { return false; }, nullptr}), s(s) {}
  void registerMCPTools(aitools::Registry* r) override {
    s.log.add("registerMCPTools");
    for (const auto& t : s.mcpTools) r->Register(t);
  }
  Script& s;
};

struct Harness {
  TempHome home;
  LogFile logFile{home.dir() / "test.log"};
  Script script;
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  AppTimings timings;
  // Off: the real clipper stand-in, whose callbacks reach auto-maintenance.
  bool fakeClipper = true;
  // On: the Google cluster's second module is refused at registration.
  bool refuseGoogleRegistration = false;
  // Off: the real MCP feature, over the settings files in HOME.
  bool fakeMCP = true;
  std::shared_ptr<Host> host;
  std::unique_ptr<App> app;

  Harness() { timings.pollerFirstRun = 1h; }
  App& make() {
    host = std::make_shared<Host>(AppPlatform{dialogs,
                                              std::make_shared<platform::RecordingUrlOpener>(),
                                              events,
                                              {},
                                              logFile.logger,
                                              std::make_shared<platform::MemorySecretStore>()},
                                  timings);
    Host& h = *host;
    Script& s = script;
    Replacements r;
    r.put<LLMFeature>(std::make_shared<FakeLLM>(h, s));
    r.put<EmbeddingsFeature>(std::make_shared<FakeEmbeddings>(h, s, [this] { return files().VaultPath(); }));
    r.put<VaultFeature>(std::make_shared<FakeVault>(h, s));
    r.put<MeetingFeature>(std::make_shared<FakeMeeting>(h, s));
    r.put<LocalTranscriptionFeature>(std::make_shared<FakeLocalTranscription>(h, s));
    auto google = s.recording(GoogleFeature::googleModules(h));
    if (refuseGoogleRegistration) google[1] = nullptr;
    r.put<GoogleFeature>(std::make_shared<GoogleFeature>(h, GoogleAPI::Deps{}, google));
    r.put<ICloudStandIn>(std::make_shared<ICloudStandIn>(h, s.recording(standInModules(icloudClusterServices()))));
    r.put<FolderBridgesStandIn>(std::make_shared<FakeFolderBridges>(h, s));
    if (fakeClipper) r.put<ClipperStandIn>(std::make_shared<FakeClipper>(h, s));
    r.put<BackupStandIn>(std::make_shared<FakeBackup>(h, s));
    if (fakeMCP) r.put<MCPFeature>(std::make_shared<FakeMCP>(h, s));
    app = std::make_unique<App>(host, std::move(r));
    return *app;
  }
  void start() {
    app->startup(Context::Background());
    app->markReady();
  }
  std::shared_ptr<const aitools::Registry> tools() const { return app->feature<AIToolsFeature>()->aiToolRegistry(); }
  vault::FileService& files() const { return app->feature<VaultFeature>()->vault().files(); }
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

const std::vector<std::string> kBuiltInTools = {"search_notes",
                                                "read_note",
                                                "propose_note_edit",
                                                "create_note",
                                                "list_dashboards",
                                                "list_dashboard_templates",
                                                "create_dashboard_from_template",
                                                "propose_dashboard",
                                                "list_reminders",
                                                "create_reminder",
                                                "cancel_reminder",
                                                "list_tags",
                                                "search_notes_by_tag",
                                                "add_note_tags",
                                                "rename_tag",
                                                "list_vault_folders",
                                                "list_note_templates",
                                                "suggest_document_edits",
                                                "format_document",
                                                "list_cross_suite_documents",
                                                "read_cross_suite_document",
                                                "sync_cross_suite_document",
                                                "update_spreadsheet_cells",
                                                "resolve_cross_suite_conflict",
                                                "tasksync_list",
                                                "tasksync_status",
                                                "tasksync_create",
                                                "tasksync_complete",
                                                "tasksync_run"};
const std::vector<std::string> kGoogleTools = {"list_calendar_events",
                                               "create_calendar_event",
                                               "update_calendar_event",
                                               "delete_calendar_event",
                                               "list_drive_folders",
                                               "create_drive_folder",
                                               "search_drive_files",
                                               "list_task_lists",
                                               "list_tasks",
                                               "create_task",
                                               "complete_task",
                                               "list_docs",
                                               "read_doc",
                                               "create_doc",
                                               "read_sheet",
                                               "search_contacts"};

TEST(AppLifecycle, StartupAndShutdownRunTheirStepsInOrderAndSurviveFailures) {
  Harness h;
  h.script.failAIConfig = true;
  h.script.failCapture = true;
  h.script.failIndexClose = true;
  h.make();
  h.start();
  const std::vector<std::string> google = {"google-auth",   "google-tasks",  "google-calendar",
                                           "google-drive",  "google-docs",   "google-sheets",
                                           "google-slides", "google-people", "google-meet"};
  std::vector<std::string> want = {"loadAIConfig", "pruneOldRecordings"};
  for (const auto& m : google) want.push_back("init " + m);
  for (const auto* m : {"icloud-auth", "icloud-clouddocs", "icloud-clouddrive"})
    want.push_back(std::string("init ") + m);
  want.insert(want.end(), {"registerMCPTools", "startClipperServer"});
  EXPECT_EQ(h.script.log.calls(), want);
  EXPECT_EQ(h.host->pollersRunning(), 2);

  h.script.log.clear();
  h.app->shutdown(Context::Background());
  want = {"stopClipperServer", "stopMeetingCapture", "stopLocalTranscription"};
  for (auto it = google.rbegin(); it != google.rend(); ++it) want.push_back("stop " + *it);
  want.insert(want.end(), {"stop icloud-clouddrive", "stop icloud-clouddocs", "stop icloud-auth", "closeSearchIndex"});
  EXPECT_EQ(h.script.log.calls(), want);
  EXPECT_EQ(h.host->pollersRunning(), 0);

  const std::string log = h.logFile.text();
  for (const char* line : {"msg=\"failed to load persisted AI config\" err=\"invalid config: invalid JSON: ",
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
    h.script.failGoogleInit = c.failInit;
    h.script.unprovidedService = c.unprovided;
    h.make();
    h.start();
    EXPECT_EQ(h.tools()->Len(), c.tools) << c.logLine;
    EXPECT_NE(h.logFile.text().find(c.logLine), std::string::npos) << h.logFile.text();
    // The iCloud cluster starts regardless.
    EXPECT_EQ(withPrefix(h.script.log.calls(), "init icloud").size(), 3u);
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
  h.script.keep = [keepRelease](const Context&) { return keepRelease->run(); };
  h.make();
  h.start();
  for (auto* s : {job.get(), keepRelease.get()}) {
    std::unique_lock lk(s->mu);
    ASSERT_TRUE(s->cv.wait_for(lk, 5s, [&] { return s->started; }));
  }
  h.script.log.clear();
  const auto t0 = std::chrono::steady_clock::now();
  h.app->shutdown(Context::Background());
  const auto took = std::chrono::steady_clock::now() - t0;
  EXPECT_GE(took, 5s);
  EXPECT_LT(took, 8s);
  const auto calls = h.script.log.calls();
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
  for (int i = 0; i < 200 && h.host->pollersRunning() != 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(h.host->pollersRunning(), 0);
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
    h.script.failGoogleInit = c.failInit;
    h.script.mcpTools = c.mcp;
    h.make();
    h.start();
    auto reg = h.tools();
    ASSERT_TRUE(reg) << c.name;
    EXPECT_EQ(names(*reg), c.want) << c.name;
    if (!c.mcp.empty()) {
      EXPECT_EQ(reg->Lookup("read_note")->Description, shadow.Description);
    }
    h.app->shutdown(Context::Background());
  }
  EXPECT_EQ(all.size(), 45u);
  EXPECT_EQ(kBuiltInTools.size(), 29u);
}

// The GoogleAPI operations and the text each answers while its service is
// missing.
const std::vector<std::pair<std::string, std::string>> kGoogleUnavailable = {
    {"google integration is unavailable in this session", "GoogleConnect GoogleDisconnect GoogleUserInfo"},
    {"google tasks is unavailable in this session",
     "GoogleTasksListLists GoogleTasksCreateList GoogleTasksListTasks GoogleTasksCreateTask GoogleTasksUpdateTask "
     "GoogleTasksCompleteTask GoogleTasksDeleteTask GoogleTasksLinkNote GoogleTasksLinkEvent GoogleTasksUnlinkEvent"},
    {"google calendar is unavailable in this session",
     "GoogleCalendarListCalendars GoogleCalendarListEvents GoogleCalendarCreateEvent GoogleCalendarUpdateEvent "
     "GoogleCalendarDeleteEvent GoogleCalendarListAttendeeSuggestions"},
    {"google docs is unavailable in this session",
     "GoogleDocsCreate GoogleDocsList GoogleDocsListSharedWithMe GoogleDocsRename GoogleDocsTrash "
     "GoogleDocGetStructure GoogleDocUpdateStructure GoogleDocUpdateTabStructure GoogleDocUpdateSegments "
     "GoogleDocFixEnlargedText GoogleDocAddTab GoogleDocRenameTab GoogleDocDeleteTab GoogleDocGetTags "
     "GoogleDocUpdateContent GoogleDocSetTags GoogleCalendarCreateNotesDoc"},
    {"google drive is unavailable in this session",
     "GoogleDriveListChildren GoogleDriveListChildrenPage GoogleDriveListChildrenOfMany GoogleDriveGetFile "
     "GoogleDriveGetStartPageToken GoogleDriveListChanges GoogleDriveSearchFiles GoogleDriveListDrives "
     "GoogleDriveListSpaceFolders GoogleDriveSetSpaceFolder GoogleDriveGetZedizeduTaskListID "
     "GoogleDriveSetZedizeduTaskListID GoogleDriveSetStarred GoogleDriveListStarred GoogleDriveMoveFile "
     "GoogleDriveRenameFile GoogleDriveCreateFolder GoogleDriveCreateBlankFile GoogleDriveGetNativeTags "
     "GoogleDriveSetFileTags GoogleDriveGetFileTags GoogleDriveDownloadBase64 GoogleDriveGetFileContent "
     "GoogleDriveUploadImage GoogleDriveSaveWhiteboardSource GoogleDriveUpdateWhiteboardSource "
     "GoogleDriveSetWhiteboardMetadata GoogleDriveGetWhiteboardMetadata GoogleDriveOpenWord GoogleDriveSaveWord "
     "GoogleDriveListPermissions GoogleDriveAddPermission GoogleDriveUpdatePermission GoogleDriveRemovePermission "
     "GoogleDriveSetLinkSharing GoogleDriveExportFile GoogleCalendarShareAttachment GoogleDocListComments "
     "GoogleDocAddComment GoogleDocReplyComment GoogleDocGetContent"},
    {"google sheets is unavailable in this session", "GoogleSheetsPreview"},
    {"google slides is unavailable in this session", "GoogleSlidesDeck"},
};
// The operations each write gate closes, with its message.
const std::vector<std::pair<std::string, std::string>> kGoogleGates = {
    {"cloud tasks write access is turned off (Settings → Permissions & Privacy)",
     "GoogleTasksCreateList GoogleTasksCreateTask GoogleTasksUpdateTask GoogleTasksCompleteTask GoogleTasksDeleteTask "
     "GoogleTasksLinkNote GoogleTasksLinkEvent GoogleTasksUnlinkEvent"},
    {"google workspace write access is turned off (Settings → Permissions & Privacy)",
     "GoogleCalendarCreateEvent GoogleCalendarUpdateEvent GoogleCalendarDeleteEvent GoogleCalendarCreateNotesDoc "
     "GoogleCalendarShareAttachment GoogleDocsCreate GoogleDocsRename GoogleDocsTrash GoogleDocUpdateStructure "
     "GoogleDocUpdateTabStructure GoogleDocUpdateSegments GoogleDocFixEnlargedText GoogleDocAddTab GoogleDocRenameTab "
     "GoogleDocDeleteTab GoogleDocSetTags GoogleDocAddComment GoogleDocReplyComment GoogleDocUpdateContent "
     "GoogleDriveSetSpaceFolder GoogleDriveSetZedizeduTaskListID GoogleDriveSetStarred GoogleDriveMoveFile "
     "GoogleDriveRenameFile GoogleDriveCreateFolder GoogleDriveCreateBlankFile GoogleDriveSetFileTags "
     "GoogleDriveUploadImage GoogleDriveSaveWhiteboardSource GoogleDriveUpdateWhiteboardSource "
     "GoogleDriveSetWhiteboardMetadata GoogleDriveSaveWord GoogleDriveAddPermission GoogleDriveUpdatePermission "
     "GoogleDriveRemovePermission GoogleDriveSetLinkSharing"},
};

std::vector<std::string> words(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string w; in >> w;) out.push_back(w);
  return out;
}

// Arguments of the published kinds: a plain value of each.
Json argumentsFor(const Json& types) {
  Json args = Json::array();
  for (const auto& kind : types["args"]) {
    const std::string k = kind.get<std::string>();
    if (k.ends_with("|null") || k == "any") args.push_back(nullptr);
    else if (k == "string") args.push_back("x");
    else if (k == "boolean") args.push_back(false);
    else if (k == "integer" || k == "number") args.push_back(0);
    else if (k == "array") args.push_back(Json::array());
    else args.push_back(Json::object());
  }
  return args;
}

// Every Google operation once, against the published tables: its answer
// while the Google cluster could not be registered.
struct GoogleWalk {
  Harness h;
  bridge::Bridge bridge;
  testing::FakeWindow window;

  GoogleWalk() {
    h.refuseGoogleRegistration = true;
    h.make();
    h.start();
    h.app->bind(bridge, window);
  }
  ~GoogleWalk() { h.app->shutdown(Context::Background()); }
  Result<Json> call(const std::string& name) {
    const Json types = google().Types();
    if (!types.contains(name)) return Error(name + " is not bound");
    return google().Call(name, argumentsFor(types[name]));
  }
  bridge::Registry& google() { return *bridge.Find("GoogleAPI"); }
};

TEST(GoogleAPIFrame, WithoutTheClusterEveryOperationAnswersItsUnavailableText) {
  GoogleWalk w;
  EXPECT_NE(w.h.logFile.text().find("msg=\"failed to register modules\" cluster=google"), std::string::npos)
      << w.h.logFile.text();
  std::size_t walked = 0;
  for (const auto& [text, ops] : kGoogleUnavailable) {
    for (const auto& name : words(ops)) {
      auto r = w.call(name);
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error().Message(), text) << name;
      ++walked;
    }
  }
  for (const char* name : {"GoogleAuthConfigured", "GoogleAuthStatus"}) {
    auto r = w.call(name);
    ASSERT_TRUE(r) << name;
    EXPECT_EQ(*r, Json(false)) << name;
  }
  // Every bound operation is in the table.
  EXPECT_EQ(walked + 2, w.google().Names().size());
  EXPECT_TRUE(w.bridge.Find("App")->Call("VaultPath", Json::array()));
}

TEST(GoogleAPIFrame, AnUnreadablePermissionsFileClosesEveryGateWhileReadsRun) {
  GoogleWalk w;
  auto file = w.h.app->feature<VaultFeature>()->vault().permissions().permissionsFilePath();
  ASSERT_TRUE(file);
  fs::create_directories(file->parent_path());
  std::ofstream(*file) << "{";
  std::set<std::string> gated;
  for (const auto& [text, ops] : kGoogleGates) {
    for (const auto& name : words(ops)) {
      gated.insert(name);
      auto r = w.call(name);
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error().Message(), text) << name;
    }
  }
  for (const auto& [text, ops] : kGoogleUnavailable) {
    for (const auto& name : words(ops)) {
      if (gated.count(name)) continue;
      auto r = w.call(name);
      ASSERT_FALSE(r) << name;
      EXPECT_EQ(r.error().Message(), text) << name;
    }
  }
}

TEST(AppToolRegistry, ReadOnlyToolsRunWithoutConsentAndTakeNoParameters) {
  const std::set<std::string> readOnly = {"search_notes",
                                          "read_note",
                                          "list_dashboards",
                                          "list_dashboard_templates",
                                          "list_reminders",
                                          "list_tags",
                                          "search_notes_by_tag",
                                          "list_vault_folders",
                                          "list_note_templates",
                                          "suggest_document_edits",
                                          "format_document",
                                          "list_cross_suite_documents",
                                          "read_cross_suite_document",
                                          "tasksync_list",
                                          "tasksync_status",
                                          "list_calendar_events",
                                          "list_drive_folders",
                                          "search_drive_files",
                                          "list_task_lists",
                                          "list_tasks",
                                          "list_docs",
                                          "read_doc",
                                          "read_sheet",
                                          "search_contacts"};
  Harness h;
  h.make();
  h.start();
  auto reg = h.tools();
  ASSERT_EQ(reg->Len(), 45u);
  // The families built so far describe their own parameters.
  const std::set<std::string> built = {"search_notes",
                                       "read_note",
                                       "propose_note_edit",
                                       "create_note",
                                       "create_dashboard_from_template",
                                       "propose_dashboard",
                                       "create_reminder",
                                       "cancel_reminder",
                                       "search_notes_by_tag",
                                       "add_note_tags",
                                       "rename_tag",
                                       "list_task_lists",
                                       "list_tasks",
                                       "create_task",
                                       "complete_task",
                                       "list_calendar_events",
                                       "create_calendar_event",
                                       "update_calendar_event",
                                       "delete_calendar_event",
                                       "list_drive_folders",
                                       "create_drive_folder",
                                       "search_drive_files",
                                       "list_docs",
                                       "read_doc",
                                       "create_doc",
                                       "read_sheet",
                                       "search_contacts",
                                       "suggest_document_edits",
                                       "format_document",
                                       "tasksync_create",
                                       "tasksync_complete",
                                       "list_cross_suite_documents",
                                       "read_cross_suite_document",
                                       "sync_cross_suite_document",
                                       "update_spreadsheet_cells",
                                       "resolve_cross_suite_conflict"};
  for (const auto& t : reg->List()) {
    EXPECT_EQ(t.ReadOnly, readOnly.count(t.Name) > 0) << t.Name;
    if (!built.count(t.Name)) {
      EXPECT_EQ(t.Parameters, R"({"type":"object","properties":{}})") << t.Name;
    }
  }
  h.app->shutdown(Context::Background());
}

TEST(AppToolRegistry, TheConfiguredMCPServersToolsComeBeforeGoogles) {
  auto server = [](const std::string& id, bool enabled, const std::vector<std::string>& tools) {
    Json list = Json::array();
    for (const auto& t : tools) list.push_back({{"name", t}, {"annotations", Json::object()}});
    return Json{
        {"config", {{"id", id}, {"name", id}, {"endpoint", "https://mcp.example.com/mcp"}, {"enabled", enabled}}},
        {"tools", list},
        {"lastCheckedAt", ""}};
  };
  const Json file = {
      {"servers",
       {server("crm", true, {"find_lead", "addLead"}), server("off", false, {"x"}), server("fresh", true, {})}}};
  for (bool on : {true, false}) {
    Harness h;
    h.fakeMCP = false;
    const fs::path dir = h.home.dir() / "XDG_CONFIG_HOME" / "zariva-zedizedu";
    ASSERT_TRUE(base::mkdirAll(dir, 0700));
    ASSERT_TRUE(
        base::atomicWriteFile(dir / "integrations.json", DumpJson(Json{{"mcpClient", {{"enabled", on}}}}), 0600));
    ASSERT_TRUE(base::atomicWriteFile(dir / "mcp-servers.json", DumpJson(file), 0600));
    h.make();
    h.start();
    std::vector<std::string> want = kBuiltInTools;
    if (on) want.insert(want.end(), {"mcp__crm__find_lead", "mcp__crm__addLead"});
    want.insert(want.end(), kGoogleTools.begin(), kGoogleTools.end());
    EXPECT_EQ(names(*h.tools()), want) << on;
    h.app->shutdown(Context::Background());
  }
}

TEST(AppToolRegistry, RebuildLeavesARunningTurnOnItsRegistry) {
  Harness h;
  h.make();
  h.start();
  auto turn = h.tools();
  h.script.mcpTools = {aitools::Tool{"mcp__srv__new", "", "{}", nullptr, true}};
  h.app->feature<AIToolsFeature>()->rebuildAIToolRegistry();
  EXPECT_EQ(turn->Len(), 45u);
  EXPECT_FALSE(turn->Lookup("mcp__srv__new"));
  EXPECT_EQ(h.tools()->Len(), 46u);
  // A tool of the old registry still answers, by its own switch.
  auto res = turn->Lookup("list_cross_suite_documents")->Execute(Context::Background(), "{}");
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "cross-suite documents are turned off in settings");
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
  h.make();
  h.start();
  EXPECT_EQ(sched->calls, (std::vector<std::string>{"register nightly-reindex-embeddings", "unregister daily-digest",
                                                    "register mac-reminders-periodic-sync",
                                                    "register backup-sync-periodic", "register task-sync-periodic"}));
  // A vault's stored reminders are armed as it opens.
  const fs::path vault = h.home.dir() / "vault";
  fs::create_directories(vault / zz::vault::kMetaDirName);
  std::ofstream(vault / zz::vault::kMetaDirName / "reminders.json")
      << R"({"reminders":[{"id":"r1","text":"a","fireAt":"2030-01-02T03:04:05Z","createdAt":"2026-01-01T00:00:00Z"},)"
         R"({"id":"bad","text":"b","fireAt":"tomorrow","createdAt":"2026-01-01T00:00:00Z"}]})";
  h.app->feature<RemindersFeature>()->reloadDurableReminders(vault);
  EXPECT_EQ(sched->calls.back(), "register durable-reminder:r1");
  EXPECT_NE(h.logFile.text().find("reminder has an unparseable fire time, skipping"), std::string::npos);

  const auto* zone = automation::localZone();
  const SysTime ref = *ParseRFC3339("2026-03-08T09:00:00Z");
  struct Case {
    std::string cadence;
    int weekday, hour, minute;
    automation::NextRunFunc want;  // empty: no digest job
  };
  const std::vector<Case> cases = {
      {"weekly", 3, 8, 15, automation::weeklyAt(3, 8, 15, zone)}, {"", 0, 8, 0, nullptr},
      {"daily", 0, 2, 30, automation::dailyAt(2, 30, zone)},      {"Daily", 0, 2, 30, nullptr},
      {"weekly", 0, 8, 0, automation::weeklyAt(0, 8, 0, zone)},
  };
  for (const auto& c : cases) {
    h.app->feature<DigestFeature>()->reschedule(DigestSchedule{c.cadence, c.hour, c.minute, c.weekday});
    std::lock_guard lk(sched->mu);
    auto it = sched->jobs.find("daily-digest");
    ASSERT_EQ(it != sched->jobs.end(), static_cast<bool>(c.want)) << c.cadence;
    if (c.want) {
      EXPECT_EQ(it->second.NextRun(ref), c.want(ref)) << c.cadence;
    }
  }
  // The nightly job does nothing without a vault, and refreshes unforced with one.
  Context bg = Context::Background();
  EXPECT_TRUE(sched->jobs["nightly-reindex-embeddings"].Run(bg));
  h.files().SetVaultPath(h.home.dir());
  EXPECT_TRUE(sched->jobs["nightly-reindex-embeddings"].Run(bg));
  EXPECT_EQ(withPrefix(h.script.log.calls(), "reindex"), std::vector<std::string>{"reindexEmbeddings force=false"});
  // Task sync every 900 seconds; switched off it has nothing to do.
  EXPECT_EQ(sched->jobs["task-sync-periodic"].NextRun(ref), ref + std::chrono::seconds(900));
  EXPECT_TRUE(sched->jobs["task-sync-periodic"].Run(bg));
  h.app->shutdown(Context::Background());
}

TEST(AppJobs, OnlyRealBackupFailuresReachTheUI) {
  struct Case {
    Result<> pass;
    bool event;
  };
  const std::vector<Case> cases = {
      {Error("rclone failed: token=ghp_abcdefghijklmnopqrstuvwxyz0123456789 rejected"), true},
      {Error(ErrBackupNotEnabled), false},
      {Error(vault::ErrNoVaultOpen), false},
      {Error(ErrBackupInProgress).Wrap("backup"), false},
      {Result<>(), false},
  };
  for (const auto& c : cases) {
    Harness h;
    auto clock = std::make_shared<automation::ManualClock>(std::chrono::system_clock::now());
    h.timings.scheduler = [clock](JobErrorCallback onError) -> std::shared_ptr<JobScheduler> {
      auto s = automation::NewScheduler(1, 8, {clock, clock, nullptr});
      s->OnJobError(onError);
      return std::make_shared<RealScheduler>(std::move(s));
    };
    h.script.backup = [pass = c.pass](const Context&) { return pass; };
    const std::string passError = c.pass ? "" : c.pass.error().Message();
    h.make();
    h.start();
    // Step through the scheduler's wait slices up to the first backup run.
    // Pausing between steps lets the one worker empty its 8 slots.
    for (int m = 0; m <= 6 * 12; ++m) {
      clock->Advance(5min);
      std::this_thread::sleep_for(3ms);
    }
    for (int i = 0; i < 300 && h.script.backupRuns.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(h.script.backupRuns.load(), 1) << passError;
    h.app->shutdown(Context::Background());  // waits for the worker, so its report is in
    // Stepping fast may drop runs of the 15-minute jobs; only the backup's
    // reports matter here.
    auto got = h.events->named("scheduler-error");
    std::erase_if(got, [](const auto& e) { return e.second["job"] != "backup-sync-periodic"; });
    if (!c.event) {
      EXPECT_TRUE(got.empty()) << passError << " " << (got.empty() ? "" : DumpJson(got[0].second));
      continue;
    }
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].second["job"], "backup-sync-periodic");
    EXPECT_EQ(got[0].second["error"], applog::sanitizeForLog(passError));
    EXPECT_EQ(got[0].second["error"].get<std::string>().find("ghp_abcdef"), std::string::npos);
    EXPECT_NE(h.logFile.text().find("scheduled job failed"), std::string::npos);
  }
}

// A vault folder in the harness's HOME holding these files, open in the
// file service, with auto-maintenance switched on or off.
fs::path openNoteVault(Harness& h, const std::vector<std::string>& files, std::optional<bool> autoMaintain) {
  fs::path vault = h.home.dir() / "vault";
  fs::create_directories(vault);
  for (const auto& f : files) std::ofstream(vault / f) << "Some words.\n";
  h.files().SetVaultPath(vault);
  if (autoMaintain) {
    auto cfg = std::make_shared<llmConfig>();
    cfg->AutoMaintain = *autoMaintain;
    h.app->feature<LLMFeature>()->settings().setLLMConfig(cfg);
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
    h.fakeClipper = false;
    h.make();
    const ClipperCallbacks cb = h.app->feature<ClipperStandIn>()->callbacks();
    EXPECT_EQ(cb.VaultPath(), "");
    h.start();
    const std::string clip = (openNoteVault(h, {"clip.md"}, true) / "clip.md").string();
    EXPECT_EQ(cb.VaultPath(), (h.home.dir() / "vault").string());
    cb.OnNoteClipped(ClipResult{clip, c.encrypted}, c.autoSummary);
    clock->Advance(3s);
    const std::vector<std::string> want =
        c.queued ? std::vector<std::string>{"autoMaintain " + clip} : std::vector<std::string>{};
    for (int i = 0; i < 200 && withPrefix(h.script.log.calls(), "autoMaintain").size() != want.size(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    h.app->shutdown(Context::Background());
    EXPECT_EQ(withPrefix(h.script.log.calls(), "autoMaintain"), want) << c.encrypted << c.autoSummary;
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
    h.app->feature<AutoMaintainFeature>()->enqueue(path);  // before start-up there is no queue
    h.start();
    openNoteVault(h, {"a.md", "a.txt"}, c.setting);
    h.app->feature<AutoMaintainFeature>()->enqueue(path);
    clock->Advance(3s);
    const std::vector<std::string> want =
        c.queued ? std::vector<std::string>{"autoMaintain " + path} : std::vector<std::string>{};
    for (int i = 0; i < 200 && withPrefix(h.script.log.calls(), "autoMaintain").size() != want.size(); ++i) {
      std::this_thread::sleep_for(10ms);
    }
    h.app->shutdown(Context::Background());
    EXPECT_EQ(withPrefix(h.script.log.calls(), "autoMaintain"), want) << path;
  }
}

}  // namespace
}  // namespace zz::app
