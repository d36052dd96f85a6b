#pragma once
// The application's composition with recording stand-ins, for the tests of
// how the families run together (each family's compose_test.cpp, and the
// start-up and shut-down orders in app_compose_test.cpp): a fresh HOME, a
// script of what the recording stand-ins do and what they saw, and App
// built over them.

#include <fcntl.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/aitools/tool.h"
#include "internal/app/aitools/feature.h"
#include "internal/app/app.h"
#include "internal/app/backup/feature.h"
#include "internal/app/clipper/feature.h"
#include "internal/app/embeddings/feature.h"
#include "internal/app/google/feature.h"
#include "internal/app/host/test_support.h"
#include "internal/app/icloud/feature.h"
#include "internal/app/llm/feature.h"
#include "internal/app/localtranscription/feature.h"
#include "internal/app/mcpclient/feature.h"
#include "internal/app/meeting/feature.h"
#include "internal/app/folderbridges/note_imports.h"
#include "internal/app/vault/feature.h"
#include "internal/automation/scheduler.h"
#include "zividiv/services.h"

namespace zz::app::compose {

using testing::RecordingEvents;

using namespace std::chrono_literals;

// Runs every test in a fresh HOME and XDG tree.
class TempHome {
 public:
  // Each variable points at a subfolder bearing its own name, so HOME becomes HOME inside the
  // temporary folder. The environment belongs to the whole process, and the subfolders are not
  // created here.
  TempHome() {
    for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
      setenv(v, (tmp_ / v).c_str(), 1);
    }
    // Values from the shell that runs the tests would otherwise reach the application.
    unsetenv("ZARIVA_GA4_MEASUREMENT_ID");
    unsetenv("ZARIVA_GA4_API_SECRET");
  }
  // This is the parent of the folder that HOME names, so files placed directly in it lie beside
  // HOME.
  fs::path dir() const { return tmp_.path(); }

 private:
  base::testing::TempDir tmp_{"zz-compose"};
};

class CallLog {
 public:
  void add(std::string s) {
    std::lock_guard lk(mu_);
    calls_.push_back(std::move(s));
  }
  // Returns a copy, so a test can walk through it while other threads go on adding.
  std::vector<std::string> calls() const {
    std::lock_guard lk(mu_);
    return calls_;
  }
  // Lets a test drop the entries of one phase, such as start-up, and look only at those that
  // follow.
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
  // Keeps a reference to the log, which must outlive the module.
  RecordingModule(CallLog& log, std::shared_ptr<zividiv::Module> inner, bool failInit, bool provide)
      : log_(log), inner_(std::move(inner)), failInit_(failInit), provide_(provide) {}
  // Dependencies and name come from the inner module, so the wrapper presents itself to the
  // cluster as the module it stands for.
  std::vector<std::string> DependsOn() const override { return inner_->DependsOn(); }
  // The call is logged before the outcome is decided, so a refused Init appears in the log too.
  // When both flags apply, the failure wins.
  Result<> Init(const Context& ctx, zividiv::Registry& r) override {
    log_.add("init " + Name());
    if (failInit_) return Error("no client id");
    // Reports success although the inner module registered nothing, which gives a service that is
    // missing without an error from its module.
    if (!provide_) return {};
    return inner_->Init(ctx, r);
  }
  // Only records the call; the inner module's own Stop is not run.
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
  // Compared with the module names when recording() wraps them, so it has to be set before make().
  // The iCloud modules pass through the same function and can be named here as well.
  std::string failGoogleInit;     // module whose Init fails
  std::string unprovidedService;  // module that provides nothing
  std::vector<aitools::Tool> mcpTools;
  // Both passes succeed at once by default; a test can put in a function that fails, waits or
  // looks at its context.
  std::function<Result<>(const Context&)> backup = [](const Context&) { return Result<>(); };
  std::function<Result<>(const Context&)> keep = [](const Context&) { return Result<>(); };
  // Atomic, so that a test can read the count while a backup runs on another thread.
  std::atomic<int> backupRuns{0};

  // Wraps each module in its original order. If failGoogleInit is "x", the module named x refuses
  // its Init and the others behave as usual; unprovidedService picks its module in the same way.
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
  // The broken file has to be written before the base Start runs, or that Start would not meet it.
  void Start(const Context& ctx) override {
    s.log.add("loadAIConfig");
    if (s.failAIConfig) {
      // A fresh HOME has no configuration folder yet, and an output stream does not create one.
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
  FakeEmbeddings(Host& h, Script& s, const VaultPorts& v, AISettingsPort& ai) : EmbeddingsFeature(h, v, ai), s(s) {}
  bool embeddingUpToDate(const std::string& path, const std::string&) override {
    s.log.add("autoMaintain " + path);
    return true;
  }
  // Does no indexing and records the force flag, so a test can tell a full rebuild from an
  // ordinary pass.
  Result<embeddings::EmbeddingsStatus> reindex(const Context&, bool force) override {
    s.log.add(std::string("reindexEmbeddings force=") + (force ? "true" : "false"));
    return embeddings::EmbeddingsStatus{};
  }
  Script& s;
};

// Keeps the real vault feature except for closing the search index, which is recorded and can be
// made to fail. The base version of that step is not run.
struct FakeVault : VaultFeature {
  FakeVault(Host& h, Script& s) : VaultFeature(h), s(s) {}
  Result<> closeSearchIndex() override {
    s.log.add("closeSearchIndex");
    if (s.failIndexClose) return Error("index locked");
    return {};
  }
  Script& s;
};

// Always claims that a recording is running, so code that asks before stopping finds something to
// stop. The stop is logged even when it is told to fail.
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

// The note imports whose Keep-from-Drive pass is the script's.
struct ScriptedKeepDrive : NoteImportsConnector {
  ScriptedKeepDrive(Host& h, const VaultPorts& v, GoogleServices& g, FolderBridgesConnector& b, Script& s)
      : NoteImportsConnector(h, v, g, b), s(s) {}
  // The script's function is looked up at each pass, so replacing it affects the next one.
  Result<> keepDrivePass(const Context& c) override { return s.keep(c); }
  Script& s;
};

// The web clipper whose switch is the script's and whose server only
// records being started and stopped.
struct RecordingClipper : ClipperFeature {
  RecordingClipper(Host& h, Script& s) : ClipperFeature(h, Deps{}), s(s) {}
  std::optional<vault::WebClipperSettings> loadClipperSettings() override {
    vault::WebClipperSettings on;
    on.enabled = s.clipperOn;
    return on;
  }
  // Nothing listens; the zero only fills the place of a port number.
  Result<int> startClipperServer() override {
    s.log.add("startClipperServer");
    return 0;
  }
  void stopClipperServer() override { s.log.add("stopClipperServer"); }
  Script& s;
};

struct FakeBackup : BackupFeature {
  FakeBackup(Host& h, const VaultPorts& v, Script& s) : BackupFeature(h, v), s(s) {}
  // The count goes up before the script's function runs, so a backup that blocks or fails is
  // counted as well. Its error is passed on, and success yields an empty result.
  Result<backup::SyncToCloudResult> runBackupSync(const Context& c) override {
    ++s.backupRuns;
    auto done = s.backup(c);
    if (!done) return done.error();
    return backup::SyncToCloudResult{};
  }
  Script& s;
};

struct FakeMCP : MCPFeature {
  FakeMCP(Host& h, Script& s) : MCPFeature(h, {[] { return false; }, nullptr}), s(s) {}
  // Adds only the script's tools, none by default, and logs each call so that repeated
  // registrations can be counted.
  void registerMCPTools(aitools::Registry* r) override {
    s.log.add("registerMCPTools");
    for (const auto& t : s.mcpTools) r->Register(t);
  }
  Script& s;
};

struct Harness {
  TempHome home;
  testing::LogCapture logFile{home.dir() / "test.log"};
  Script script;
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  AppTimings timings;
  TestPeers peers;
  // Off: the real web clipper, whose callbacks reach auto-maintenance.
  bool fakeClipper = true;
  // On: the Google cluster's second module is refused at registration.
  bool refuseGoogleRegistration = false;
  // Off: the real MCP feature, over the settings files in HOME.
  bool fakeMCP = true;
  std::shared_ptr<Host> host;
  std::unique_ptr<App> app;

  // Puts the first poll an hour away, beyond the length of a test. A test that wants polling
  // changes the timings before make().
  Harness() { timings.pollerFirstRun = 1h; }
  // Reads the flags, timings and peers once, so changes to them after this call do not reach the
  // App.
  App& make() {
    AppPlatform platform{dialogs,        std::make_shared<platform::RecordingUrlOpener>(), events, {},
                         logFile.logger, std::make_shared<platform::MemorySecretStore>()};
    platform.peers = peers;
    host = std::make_shared<Host>(std::move(platform), timings);
    Host& h = *host;
    Script& s = script;
    Replacements r;
    // Replacements come in two forms: a finished object where the host and script are enough, and
    // a factory where the constructor also needs ports that only the App can pass in.
    r.put<LLMFeature>(std::make_shared<FakeLLM>(h, s));
    r.put<EmbeddingsFeature>([&s](Host& h, const VaultPorts& v, AISettingsPort& ai) {
      return std::make_shared<FakeEmbeddings>(h, s, v, ai);
    });
    r.put<VaultFeature>(std::make_shared<FakeVault>(h, s));
    r.put<MeetingFeature>(std::make_shared<FakeMeeting>(h, s));
    r.put<LocalTranscriptionFeature>(std::make_shared<FakeLocalTranscription>(h, s));
    // The modules are wrapped here, not inside the factory, so that one of them can be swapped out
    // first. The lambda copies the list and so does not depend on this local variable.
    auto google = s.recording(GoogleFeature::googleModules(h));
    // Index 1 is the second module, and the null pointer in its place is what registration
    // refuses.
    if (refuseGoogleRegistration) google[1] = nullptr;
    r.put<GoogleFeature>(
        [google](Host& h, const VaultPorts& v) { return std::make_shared<GoogleFeature>(h, v, google); });
    r.put<ICloudFeature>([&s](Host& h, const ICloudFeature::Modules& m, const ICloudDocsApi::Deps& d) {
      return std::make_shared<ICloudFeature>(h, s.recording(m), d);
    });
    r.put<NoteImportsConnector>([&s](Host& h, const VaultPorts& v, GoogleServices& g, FolderBridgesConnector& b) {
      return std::make_shared<ScriptedKeepDrive>(h, v, g, b, s);
    });
    // Without a replacement the App builds the feature itself, which is how the flag selects the
    // real clipper.
    if (fakeClipper) r.put<ClipperFeature>(std::make_shared<RecordingClipper>(h, s));
    r.put<BackupFeature>([&s](Host& h, const VaultPorts& v) { return std::make_shared<FakeBackup>(h, v, s); });
    if (fakeMCP) r.put<MCPFeature>(std::make_shared<FakeMCP>(h, s));
    app = std::make_unique<App>(host, std::move(r));
    return *app;
  }
  // Needs make() first, since the app pointer is null until then. Readiness is announced only
  // after startup has returned.
  void start() {
    app->startup(Context::Background());
    app->markReady();
  }
  // The shared pointer keeps this registry alive for the caller.
  std::shared_ptr<const aitools::Registry> tools() const { return app->feature<AIToolsFeature>()->aiToolRegistry(); }
  vault::FileService& files() const { return app->feature<VaultFeature>()->vault().files(); }
};

// Keeps the order in which the registry lists its tools, so a test can compare order as well as
// content.
inline std::vector<std::string> names(const aitools::Registry& r) {
  std::vector<std::string> out;
  for (const auto& t : r.List()) out.push_back(t.Name);
  return out;
}

// Keeps the original order: from "init a", "stop b", "init c" the prefix "init " leaves "init a",
// "init c".
inline std::vector<std::string> withPrefix(const std::vector<std::string>& calls, std::string_view prefix) {
  std::vector<std::string> out;
  for (const auto& c : calls) {
    if (c.starts_with(prefix)) out.push_back(c);
  }
  return out;
}

// Plain names in the form names() returns, so the two can be compared directly. Comparing whole
// vectors also compares the order, so entries should not be rearranged casually.
inline const std::vector<std::string> kBuiltInTools = {"search_notes",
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
// Held apart from the built-in names, with none in both lists, so a test can expect either group
// without the other.
inline const std::vector<std::string> kGoogleTools = {"list_calendar_events",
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

// The application scheduler with one extra job the test controls.
struct StuckJob {
  std::mutex mu;  // guards released and ended; leaf lock
  std::condition_variable cv;
  bool started = false, released = false, ended = false;
  // Takes no context, so cancelling does not end it; only setting released does. The object must
  // stay alive until this has returned.
  Result<> run() {
    std::unique_lock lk(mu);
    started = true;
    cv.notify_all();
    // Waiting gives up the mutex, so the test can lock it and set released. The predicate covers a
    // release that came before the wait as well as a spurious wake-up.
    cv.wait(lk, [&] { return released; });
    ended = true;
    cv.notify_all();
    return {};
  }
};

// Forwards to a scheduler it owns. The pointer is public, so a test can reach the real scheduler
// behind the interface.
class RealScheduler final : public JobScheduler {
 public:
  explicit RealScheduler(std::unique_ptr<automation::Scheduler> s) : s(std::move(s)) {}
  void Register(automation::Job job) override { s->Register(std::move(job)); }
  void Unregister(std::string_view name) override { s->Unregister(name); }
  bool Stop() override { return s->Stop(); }
  std::unique_ptr<automation::Scheduler> s;
};

// Records registrations instead of arming timers.
class RecordingScheduler final : public JobScheduler {
 public:
  void Register(automation::Job job) override {
    std::lock_guard lk(mu);
    calls.push_back("register " + job.Name);
    // The key is read before the move assignment empties the job. Registering a name again
    // replaces the stored job, while calls keeps both entries.
    jobs[job.Name] = std::move(job);
  }
  void Unregister(std::string_view name) override {
    std::lock_guard lk(mu);
    calls.push_back("unregister " + std::string(name));
    // An unknown name is still recorded and the erase then does nothing. The map is keyed by
    // std::string without transparent lookup, hence the conversion.
    jobs.erase(std::string(name));
  }
  // No job ever runs here, so there is nothing to wait for. The call is not recorded.
  bool Stop() override { return true; }
  std::mutex mu;  // guards calls and jobs; leaf lock
  std::vector<std::string> calls;
  std::map<std::string, automation::Job> jobs;
};

// A vault folder in the harness's HOME holding these files, open in the
// file service, with auto-maintenance switched on or off.
inline fs::path openNoteVault(Harness& h, const std::vector<std::string>& files, std::optional<bool> autoMaintain) {
  // The harness must have been through make(), because the file service belongs to the App. Only
  // the vault folder itself is created, so the file names should not contain subfolders.
  fs::path vault = h.home.dir() / "vault";
  fs::create_directories(vault);
  for (const auto& f : files) std::ofstream(vault / f) << "Some words.\n";
  // The notes are written first, so they are already there when the service opens the folder.
  h.files().SetVaultPath(vault);
  // Tests whether a choice was given, not its value: false still installs a configuration with
  // maintenance off, and an empty optional leaves the settings untouched.
  if (autoMaintain) {
    auto cfg = std::make_shared<llmConfig>();
    cfg->AutoMaintain = *autoMaintain;
    // Replaces the whole AI configuration, so settings a test made earlier fall back to their
    // defaults.
    h.app->feature<LLMFeature>()->settings().setLLMConfig(cfg);
  }
  return vault;
}

}  // namespace zz::app::compose
