// The application's features: which there are, what each is handed, the
// order in which their operations are bound, and the orders of start-up and
// shut-down. A subsystem that lands replaces its stand-in here, in one line;
// a stand-in row left behind fails at start as "bound twice".
#include "internal/app/account/feature.h"
#include "internal/app/aitools/feature.h"
#include "internal/app/analytics/feature.h"
#include "internal/app/app.h"
#include "internal/app/assistant/feature.h"
#include "internal/app/automaintain/feature.h"
#include "internal/app/dashboard/feature.h"
#include "internal/app/digest/feature.h"
#include "internal/app/embeddings/feature.h"
#include "internal/app/google/feature.h"
#include "internal/app/google/meet_transcripts.h"
#include "internal/app/googleapp/feature.h"
#include "internal/app/interchange/feature.h"
#include "internal/app/llm/clients.h"
#include "internal/app/llm/feature.h"
#include "internal/app/localtranscription/feature.h"
#include "internal/app/mcpclient/feature.h"
#include "internal/app/meeting/feature.h"
#include "internal/app/meeting/insights.h"
#include "internal/app/reminders/feature.h"
#include "internal/app/runcode/feature.h"
#include "internal/app/search/feature.h"
#include "internal/app/shell/feature.h"
#include "internal/app/standins/backup.h"
#include "internal/app/standins/clipper.h"
#include "internal/app/standins/folderbridges.h"
#include "internal/app/standins/icloud.h"
#include "internal/app/standins/macreminders.h"
#include "internal/app/standins/synchub.h"
#include "internal/app/synchub/feature.h"
#include "internal/app/synchub/google_health_api.h"
#include "internal/app/tasksync/feature.h"
#include "internal/app/transcription/feature.h"
#include "internal/app/updater/feature.h"
#include "internal/app/vault/feature.h"
#include "internal/app/vault/vault_images.h"
#include "internal/app/vaultcrypto/key_backup_api.h"
#include "internal/app/vaulttools/feature.h"
#include "internal/assistant/doc_passes.h"
#include "internal/llm/gateway.h"
#include "internal/search/search.h"

namespace zz::app {

namespace {

// The host's scheduler as one step of each order: features register their
// jobs once it has started.
class SchedulerStep final : public Feature {
 public:
  explicit SchedulerStep(Host& host) : host_(host) {}
  void Start(const Context&) override { host_.startScheduler(); }
  // Waits at most 5 s for running jobs.
  void Stop(const Context&) override { host_.stopScheduler(); }

 private:
  Host& host_;
};

// The Todoist adapter at the service, or at the test fake the host names.
tasksync::todoist::AdapterOptions todoistOptions(const Host& host) {
  tasksync::todoist::AdapterOptions o;
  if (auto fake = host.todoistTestEndpoint()) {
    o.ConnectToLoopbackPort = fake->port;
    o.CAFile = fake->caFile;
  }
  return o;
}

}  // namespace

void App::build() {
  Host& host = *host_;

  auto shell = make<ShellFeature>(host);
  shell_ = shell.get();
  auto dashboards = make<DashboardFeature>(host);
  DashboardHostsApi* dashboardHosts = &dashboards->hosts();
  auto google = make<GoogleFeature>(host, GoogleAPI::Deps{{}, [d = dashboards.get()] { d->clear(); }});
  // The assistant's pending tag renames, forgotten on a lock and when
  // another vault opens.
  auto tagRenames = std::make_shared<tagRenameConfirmationStore>();
  vaultcrypto::LockForgetters forget = dashboardHosts->forgetters();
  forget.tagRenames = [tagRenames] { tagRenames->clear(); };
  // STAND-IN(clipper): no web clipper for the integration switches yet.
  auto vault = make<VaultFeature>(
      host, OpenVault::Peers{google.get(), nullptr, &dashboardHosts->permissionsPort(), std::move(forget)});
  OpenVault* open = &vault->vault();
  dashboards->useFiles(open->files());
  google->api().setPermissions([open] { return open->permissions().currentPermissions(); });
  google->sharing().setVaultPath([open] { return open->currentVaultPath(); });
  auto googleApp =
      make<GoogleAppFeature>(host, GoogleAppFeature::Deps{&google->api(), &open->files(), &open->keyHolder()});
  auto search =
      make<SearchFeature>([open] { return open->currentSearchSvc(); }, [open] { return open->files().VaultPath(); });
  auto keyBackup = make<KeyBackupFeature>(host, open->keyBackupPorts());
  auto analytics = make<AnalyticsFeature>(host);
  auto updater = make<UpdaterFeature>(host);

  auto modelClient =
      make<LLMFeature>(host, LLMFeature::Deps{[](llmConfig& c) {
                                                return migrateLegacyZarivaGatewayConfig(c, llm::zarivaGatewayURL(),
                                                                                        retiredZarivaGatewayURLs());
                                              },
                                              [](llmConfig& c) { return migrateManagedLocalTranscriptionURL(&c); }});
  AISettings* aiSettings = &modelClient->settings();
  LLMFeature* llm = modelClient.get();
  auto embeddings = make<EmbeddingsFeature>(host, EmbeddingsFeature::Deps{
                                                      .vaultPath = [open] { return open->files().VaultPath(); },
                                                      .permissions = &open->permissions(),
                                                      .client = [llm] { return llm->llmForEmbeddings(); },
                                                      .noteCache = [open] { return open->currentNoteCache(); },
                                                      .chatClient = [llm] { return llm->llmForChat(); },
                                                  });
  open->useEmbeddings(embeddings.get());
  auto automaintain =
      make<AutoMaintainFeature>(host, AutoMaintainFeature::Deps{[aiSettings] {
                                                                  auto c = aiSettings->llmConfigSnapshot();
                                                                  return c && c->AutoMaintain;
                                                                },
                                                                &open->files(), &open->permissions(), modelClient,
                                                                embeddings, host.timings().queueTimers});
  open->onNoteWritten([am = automaintain.get()](const fs::path& note) { am->enqueue(note.string()); });

  auto meeting = make<MeetingFeature>(host);
  auto insights = make<MeetingInsightsFeature>(MeetingInsightsFeature::Deps{
      .chatClient = [llm] { return llm->llmForChat(); },
      .meetEnabled = [open] { return open->integrations().integrationEnabled("googleMeet"); },
      .meet = [g = google.get()] { return meetTranscriptsOf(*g); },
  });
  auto localTranscription = make<LocalTranscriptionFeature>(host, aiSettings);
  auto transcription = make<TranscriptionFeature>(
      host, TranscriptionFeature::Deps{aiSettings, meeting->recordingsDir(), localTranscription.get(), {}});
  auto digestSchedule = [](const llmConfig* c) -> std::optional<DigestSchedule> {
    if (!c) return std::nullopt;
    return DigestSchedule{c->DigestCadence, c->DigestHour, c->DigestMinute, c->DigestWeekday};
  };
  GoogleAPI* googleApi = &google->api();
  auto digest = make<DigestFeature>(
      host, DigestFeature::Deps{
                [aiSettings]() -> std::optional<DigestSettings> {
                  auto c = aiSettings->llmConfigSnapshot();
                  if (!c) return std::nullopt;
                  return DigestSettings{c->DigestCadence,
                                        c->DigestSourceTasks,
                                        c->DigestSourceCalendar,
                                        c->DigestSourceNotes,
                                        c->DigestAIBrief,
                                        c->DigestAutoExport,
                                        [c] { return llmForChatFrom(c.get()); }};
                },
                [aiSettings, digestSchedule] { return digestSchedule(aiSettings->llmConfigSnapshot().get()); },
                [googleApi]() -> std::shared_ptr<googletasks::Service> {
                  auto s = googleApi->googleTasks();
                  return s ? *s : nullptr;
                },
                [googleApi]() -> std::shared_ptr<googlecalendar::Service> {
                  auto s = googleApi->googleCalendar();
                  return s ? *s : nullptr;
                },
                [googleApi]() -> std::shared_ptr<googledocs::Service> {
                  auto s = googleApi->googleDocs();
                  return s ? *s : nullptr;
                },
                [googleApi]() -> std::shared_ptr<googledrive::Service> {
                  auto s = googleApi->googleDrive();
                  return s ? *s : nullptr;
                },
                [open] { return open->files().VaultPath(); }, [open] { return open->currentNoteCache(); },
                &open->permissions()});
  aiSettings->onSet([d = digest.get(), digestSchedule](const std::shared_ptr<const llmConfig>& c) {
    d->reschedule(digestSchedule(c.get()));
  });
  auto reminders =
      make<RemindersFeature>(host, RemindersFeature::Deps{[googleApi]() -> std::shared_ptr<googletasks::Service> {
                                                            auto s = googleApi->googleTasks();
                                                            return s ? *s : nullptr;
                                                          },
                                                          {}});
  open->onOpened([r = reminders.get()](const fs::path& vault) { r->reloadDurableReminders(vault); });
  GoogleFeature* g = google.get();
  auto tasksync = make<TaskSyncFeature>(host, TaskSyncFeature::Deps{&open->files(),
                                                                    &open->integrations(),
                                                                    &open->permissions(),
                                                                    [g]() -> std::shared_ptr<googletasks::Service> {
                                                                      auto svc = g->api().googleTasks();
                                                                      return svc ? *svc : nullptr;
                                                                    },
                                                                    [g] { return g->Connected(); },
                                                                    todoistOptions(host),
                                                                    {},
                                                                    nullptr});
  auto synchubStandIn = make<SyncHubStandIn>();
  auto synchub = make<SyncHubFeature>(host, open->files());
  auto health = make<GoogleHealthFeature>(host, open->files(), open->integrations());
  auto folderBridges = make<FolderBridgesStandIn>(host);
  auto backup = make<BackupStandIn>(host);
  AutoMaintainFeature* am = automaintain.get();
  auto clipper = make<ClipperStandIn>(
      host, ClipperCallbacks{[open] { return open->files().VaultPath().string(); },
                             [am](const ClipResult& r, bool autoSummary) {
                               if (r.Encrypted || !autoSummary) return;
                               am->enqueueClip(r.NotePath);
                             },
                             [open](std::string path) { return open->fileOps().OpenVaultFile(path); }});
  {
    DashboardPeers peers;
    GoogleAPI* g = &google->api();
    peers.googleTasks = [g] {
      auto s = g->googleTasks();
      return s ? *s : nullptr;
    };
    peers.googleCalendar = [g] {
      auto s = g->googleCalendar();
      return s ? *s : nullptr;
    };
    peers.googleConnected = [g] { return g->GoogleAuthStatus(); };
    peers.googleSheetRange = [g](const Context& ctx, const std::string& spreadsheetID, const std::string& sheet,
                                 const std::string& range) -> Result<std::vector<std::vector<std::string>>> {
      auto s = TRY(g->googleSheets());
      return s->GetRange(ctx, spreadsheetID, sheet, range);
    };
    // No Apple Reminders client on this system.
    peers.remindersList = [r = reminders.get()] {
      std::vector<LocalReminder> out;
      for (const Reminder& x : r->reminders()) out.push_back({x.id, x.text, x.fireAt});
      return out;
    };
    peers.webSourcesEnabled = [open] { return open->integrations().integrationEnabled("dashboardWebSources"); };
    peers.webClipperEnabled = [open] { return open->integrations().integrationEnabled("webClipper"); };
    peers.googleConfigured = [g] { return g->GoogleAuthConfigured(); };
    peers.excludedFromAI = [open](const std::string& path, const vault::NoteFrontMatter& fm) {
      return open->permissions().isNoteExcludedFromAI(path, fm);
    };
    peers.indexNote = [open](const fs::path& p) -> Result<> {
      auto svc = open->currentSearchSvc();
      if (!svc) return {};
      return svc->IndexNote(p.string());
    };
    dashboards->dashboards().setPeers(std::move(peers));
  }
  auto icloud = make<ICloudStandIn>(host);
  auto account = make<AccountFeature>(
      host, AccountFeature::Deps{aiSettings, google.get(), icloud.get(), dashboards.get(), nullptr});
  auto macReminders = make<MacRemindersStandIn>(host);
  EmbeddingsFeature* emb = embeddings.get();
  auto vaultTools = make<VaultToolsFeature>(
      VaultToolsDeps{&open->files(), [open] { return open->currentSearchSvc(); }, &open->permissions(),
                     [emb](const Context& ctx, const std::string& query, int limit) {
                       return emb->AISemanticSearch(ctx, query, limit);
                     },
                     [emb] {
                       auto store = emb->currentEmbeddings();
                       return store && !store->path().empty() && store->Count() > 0;
                     }});
  AppToolsDeps appToolDeps;
  appToolDeps.files = &open->files();
  appToolDeps.permissions = &open->permissions();
  appToolDeps.dashboards = &dashboards->dashboards();
  appToolDeps.reminders = reminders.get();
  appToolDeps.renames = tagRenames;
  appToolDeps.notesWithTag = notesWithTagIn([open] { return open->currentSearchSvc(); });
  appToolDeps.renameTag = [open](const std::string& oldTag, const std::string& newTag) {
    return VaultApi(*open).RenameTag(oldTag, newTag);
  };
  appToolDeps.addNoteTags = [open](const std::string& path, const std::vector<std::string>& tags) {
    return VaultApi(*open).AddNoteTags(path, tags);
  };
  appToolDeps.documentTools = {assistant::suggestDocumentEditsTool(), assistant::formatDocumentTool()};
  auto appTools = make<AppToolsFeature>(std::move(appToolDeps));
  auto interchange = make<InterchangeFeature>(InterchangeFeature::Deps{
      &open->files(), &open->integrations(), &open->permissions(), [g]() -> std::shared_ptr<googledrive::Service> {
        auto svc = g->api().googleDrive();
        return svc ? *svc : nullptr;
      }});
  auto mcp =
      make<MCPFeature>(host, MCPFeature::Deps{[open] { return open->integrations().integrationEnabled("mcpClient"); },
                                              platform::NewSecretServiceStore()});

  // The assistant's tools, source by source in this order.
  ConsentGate::Hooks gateHooks;
  gateHooks.confirmDisplayAnnotation = [tools = appTools.get()](std::string_view tool, std::string_view args) {
    return tools->confirmDisplayAnnotation(tool, args);
  };
  gateHooks.dashboards = &dashboardNoteParser();
  auto aitools = make<AIToolsFeature>(host, host.timings().confirmTimeout, std::move(gateHooks),
                                      std::vector<Feature*>{vaultTools.get(), appTools.get(), interchange.get(),
                                                            tasksync.get(), mcp.get(), google.get()});
  ConsentGate* gate = &aitools->consent();
  AIToolsFeature* toolRegistry = aitools.get();
  LLMFeature* llmClients = modelClient.get();
  auto chat =
      make<AssistantFeature>(host, AssistantFeature::Deps{[llmClients] { return llmClients->llmForChat(); },
                                                          [toolRegistry] { return toolRegistry->aiToolRegistry(); },
                                                          gate, &open->files(), &open->permissions()});
  auto runcode =
      make<RunCodeFeature>(host, [gate](const Context& ctx, const std::string& tool, const std::string& args) {
        return gate->ConfirmToolCall(ctx, tool, args);
      });
  auto scheduler = std::make_shared<SchedulerStep>(host);

  // Binding order: the tables list their operations in this order.
  // clang-format off
  features_ = {shell, vault, search, keyBackup, analytics, updater, runcode, aitools, chat, embeddings,
               modelClient, account, meeting, insights, localTranscription, transcription, dashboards,
               digest, reminders, google, googleApp, tasksync, synchubStandIn, synchub, health, folderBridges,
               backup, clipper, icloud, macReminders, vaultTools, appTools, interchange, mcp, automaintain, scheduler};
  // clang-format on

  // Start-up and shut-down, side by side; the second is not the first
  // reversed. Before either the host keeps the window's context and makes
  // the background one (start-up), or cancels the background context and
  // waits for the pollers (shut-down).
  // clang-format off
  startOrder_ = {modelClient.get(),         // load the AI settings
                 automaintain.get(),        // start the watch queue
                 scheduler.get(),           // start the scheduler; the jobs below register on it
                 embeddings.get(),          // the nightly refresh
                 digest.get(),              // the digest
                 macReminders.get(),        // the Apple Reminders sync
                 backup.get(),              // the automatic backup
                 tasksync.get(),            // the task sync
                 reminders.get(),           // one job per stored reminder
                 meeting.get(),             // prune old recordings
                 google.get(),              // start the "google" cluster and resolve its services
                 health.get(),              // the Google Health poller
                 folderBridges.get(),       // the Google Keep poller
                 icloud.get(),              // start the "icloud-cloudkit" cluster
                 aitools.get(),             // assemble the tool registry (needs google's services)
                 clipper.get(),             // start the web clipper's loopback server
                 updater.get()};            // clean up after an update
  stopOrder_ = {automaintain.get(),         // stop the watch queue (at most 5 s)
                scheduler.get(),            // stop the scheduler (at most 5 s)
                embeddings.get(),           // write the embedding store when it changed
                clipper.get(),              // stop the web clipper's server
                meeting.get(),              // stop a recording in progress
                localTranscription.get(),   // stop the local speech-to-text server
                google.get(),               // stop the "google" cluster's modules
                icloud.get(),               // then the "icloud-cloudkit" ones
                vault.get()};               // stop the file watcher, then close the search index
  // clang-format on
}

platform::AssetHandler App::assets(platform::AssetHandler ui) {
  auto* vault = feature<VaultFeature>();
  if (!vault) return ui;
  OpenVault* open = &vault->vault();
  return withVaultImages([open] { return open->files().VaultPath(); }, std::move(ui));
}

}  // namespace zz::app
