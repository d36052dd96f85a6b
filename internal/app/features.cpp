// The application's features: which there are, what each is handed, the
// order in which they are built and their operations bound, and the orders
// of start-up and shut-down. Each family is one line: its feature built from
// the host and the ports of the families before it. A subsystem that lands
// replaces its stand-in here, in one line; a stand-in row left behind fails
// at start as "bound twice".
#include "internal/app/account/feature.h"
#include "internal/app/account/gateway.h"
#include "internal/app/aitools/feature.h"
#include "internal/app/analytics/feature.h"
#include "internal/app/app.h"
#include "internal/app/backup/feature.h"
#include "internal/app/clipper/feature.h"
#include "internal/app/assistant/feature.h"
#include "internal/app/automaintain/feature.h"
#include "internal/app/dashboard/feature.h"
#include "internal/app/digest/feature.h"
#include "internal/app/embeddings/feature.h"
#include "internal/app/folderbridges/folderbridges.h"
#include "internal/app/folderbridges/note_imports.h"
#include "internal/app/google/feature.h"
#include "internal/app/googleapp/feature.h"
#include "internal/app/icloud/caldav_feature.h"
#include "internal/app/icloud/feature.h"
#include "internal/app/interchange/feature.h"
#include "internal/app/llm/feature.h"
#include "internal/app/macreminders/feature.h"
#include "internal/app/localtranscription/feature.h"
#include "internal/app/mcpclient/feature.h"
#include "internal/app/meeting/feature.h"
#include "internal/app/meeting/insights.h"
#include "internal/app/reminders/feature.h"
#include "internal/app/runcode/feature.h"
#include "internal/app/search/feature.h"
#include "internal/app/shell/feature.h"
#include "internal/app/synchub/applehealth/apple_health_api.h"
#include "internal/app/synchub/feature.h"
#include "internal/app/synchub/googlehealth/google_health_api.h"
#include "internal/app/synchub/mcpservers/mcp_servers.h"
#include "internal/app/synchub/recipes/recipes.h"
#include "internal/app/synchub/setup/setup_wiring.h"
#include "internal/app/synchub/smarthome/smart_home.h"
#include "internal/app/synchub/workapps/work_apps.h"
#include "internal/app/synchub/workitems/work_items.h"
#include "internal/app/tasksync/feature.h"
#include "internal/app/transcription/feature.h"
#include "internal/app/updater/feature.h"
#include "internal/app/vault/feature.h"
#include "internal/app/vault/vault_images.h"
#include "internal/app/vaultcrypto/key_backup_api.h"
#include "internal/app/vaulttools/feature.h"

namespace zz::app {

namespace {

// The host's scheduler as one step of each order: features register their
// jobs once it has started.
class SchedulerStep final : public Feature {
 public:
  explicit SchedulerStep(HostControl& control) : control_(control) {}
  void Start(const Context&) override { control_.startScheduler(); }
  // Waits at most 5 s for running jobs.
  void Stop(const Context&) override { control_.stopScheduler(); }

 private:
  HostControl& control_;
};

}  // namespace

void App::build() {
  Host& host = *host_;

  // Built, and their operations bound, in this order.
  // clang-format off
  auto shell              = add<ShellFeature>(host);
  auto vault              = add<VaultFeature>(host);
  const VaultPorts& ports = vault->ports();
  auto google             = add<GoogleFeature>(host, ports);
  // The one construction cycle: the vault's integration switches read the
  // Google sign-in, and Google reads the vault's settings.
  vault->connect(*google);
  GoogleServices& gs      = google->services();
  auto llm                = add<LLMFeature>(host, LLMFeature::Deps{migrateLegacyZarivaGateway,
                                                                   migrateManagedLocalTranscription});
  AISettingsPort& ai      = llm->settings();
                            add<SearchFeature>(ports);
                            add<KeyBackupFeature>(host, ports);
                            add<AnalyticsFeature>(host);
  auto updater            = add<UpdaterFeature>(host);
  auto embeddings         = add<EmbeddingsFeature>(host, ports, ai);
  auto automaintain       = add<AutoMaintainFeature>(host, ports, ai, llm, embeddings);
  auto meeting            = add<MeetingFeature>(host);
                            add<MeetingInsightsFeature>(ports, gs, ai);
  auto localTranscription = add<LocalTranscriptionFeature>(host, &ai);
                            add<TranscriptionFeature>(host, TranscriptionFeature::Deps{
                                  &ai, meeting->recordingsDir(), localTranscription.get(), {}});
  auto reminders          = add<RemindersFeature>(host, ports, gs);
  auto macReminders       = add<MacRemindersFeature>(host, MacRemindersFeature::Deps{
                                  &ports, [&gs] { return gs.tasks(); }, [&ai] { return zarivaAPIKey(ai); },
                                  nullptr, nullptr});
  auto dashboards         = add<DashboardFeature>(host, ports, gs, *reminders, DashboardFeature::AppleReminders{
                                  [m = macReminders.get()] { return m->readerClient(); },
                                  [m = macReminders.get()] { return m->syncPaused(); }});
  auto digest             = add<DigestFeature>(host, ports, gs, ai);
                            add<GoogleAppFeature>(host, ports, gs);
  auto tasksync           = add<TaskSyncFeature>(host, ports, gs);
  auto icloud             = add<ICloudFeature>(host, ICloudFeature::cloudKitModules(host, ICloudFeature::documentModules()),
                                                   ICloudFeature::documentDeps(ports));
                            add<ICloudCalDAVFeature>(icloud->caldav(), ports);
  auto mcp                = add<MCPFeature>(host, ports);
  // The MCP servers' changes rebuild the assistant's registry, which is
  // built after the hub (one of its sources): looked up when they happen.
  auto rebuildAITools     = [this] { if (auto* t = feature<AIToolsFeature>()) t->rebuildAIToolRegistry(); };
  // The sync hub and its connectors (the folder bridges among them), bound
  // and started in this order. The hub lock guards the hub's files and its
  // sync outcomes, for the hub and the folder bridges alike.
  auto hubLock            = std::make_shared<std::mutex>();
  auto googleHealth       = make<GoogleHealthConnector>(host, ports, gs);
  auto workItems          = make<WorkItemsConnector>(host, ports, gs, hubLock,
                                                     [c = icloud.get()] { return c->ICloudStatus(); });
  auto recipes            = make<RecipesConnector>(ports.files);
  auto smartHome          = make<SmartHomeConnector>(host, ports);
  auto workApps           = make<WorkAppsConnector>(host, ports, gs);
  auto folderBridges      = make<FolderBridgesConnector>(host, ports, hubLock);
  auto synchub            = add<SyncHubFeature>(SyncHubConnectors{
                                  googleHealth,
                                  make<AppleHealthConnector>(host, ports),
                                  workItems,
                                  recipes,
                                  smartHome,
                                  workApps,
                                  make<MCPServersConnector>(MCPServersDeps{
                                      &mcp->serversFile(), mcp->mcpTokenStore(),
                                      [m = mcp.get()](const mcpclient::ServerConfig& c) { return m->buildMCPClient(c); },
                                      [m = mcp.get()] { return m->mcpClientOn(); }, rebuildAITools, {}}),
                                  make<GuidedSetupConnector>(guidedSetupPorts({
                                      ports.files, ports.integrations, hubLock, workItems.get(), workApps.get(),
                                      smartHome.get(), recipes.get(), folderBridges.get(),
                                      [&gs] { return gs.connected(); },
                                      [c = icloud.get()] { return c->ICloudStatus(); },
                                      [h = googleHealth.get()] { return h->Configured(); },
                                      [m = macReminders.get()] { return m->GetMacRemindersListMappings(); }})),
                                  folderBridges,
                                  make<NoteImportsConnector>(host, ports, gs, *folderBridges)}, hubLock);
  auto backup             = add<BackupFeature>(host, ports);
  auto clipper            = add<ClipperFeature>(host, ports, *automaintain);
                            add<AccountFeature>(host, AccountFeature::Deps{
                                  &ai, google.get(), icloud.get(), dashboards.get(), nullptr});
  auto vaultTools         = add<VaultToolsFeature>(ports, *embeddings);
  auto appTools           = add<AppToolsFeature>(ports, dashboards->dashboards(), *reminders);
  auto interchange        = add<InterchangeFeature>(ports, gs);
  // The assistant's tools, source by source in this order, and the sources
  // that word what a call will do in its consent question.
  auto aitools            = add<AIToolsFeature>(host,
                                  std::vector<ToolAnnotations*>{appTools.get(), interchange.get()},
                                  std::vector<Feature*>{
                                  vaultTools.get(), appTools.get(), interchange.get(), tasksync.get(), mcp.get(),
                                  synchub.get(), google.get()});
                            add<AssistantFeature>(host, ports, ai, *aitools);
                            add<RunCodeFeature>(host, aitools->confirmer());
  auto scheduler          = add<SchedulerStep>(control_);
  // clang-format on

  // Start-up and shut-down, side by side; the second is not the first
  // reversed. Before either the host keeps the window's context and makes
  // the background one (start-up), or cancels the background context and
  // waits for the pollers (shut-down).
  // clang-format off
  startOrder_ = {llm.get(),                 // load the AI settings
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
                 synchub.get(),             // the Google Health poller, then the Google Keep poller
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
  shell_ = shell.get();
}

platform::AssetHandler App::assets(platform::AssetHandler ui) {
  auto* vault = feature<VaultFeature>();
  if (!vault) return ui;
  OpenVault* open = &vault->vault();
  return withVaultImages([open] { return open->files().VaultPath(); }, std::move(ui));
}

}  // namespace zz::app
