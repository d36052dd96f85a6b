#pragma once
// The sync hub's guided setup: a snapshot of what this computer and the
// user's accounts already offer (discovery), one readiness item per
// integration family (preflight), and the automation sets that turn on
// switches, create starter notes and folders, save preset recipes, wire
// connected services to the notes, register the default inbox folder and
// pair a cloud-drive folder, with a report of what was done and what is
// left. Provisioning is repeatable: a second run creates nothing twice.
//
// The setup reaches the other connectors and features only through the
// ports features.cpp hands it (GuidedSetupPorts); an empty port is a
// service this session does not have.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/app/folderbridges/bindings.h"
#include "internal/app/folderbridges/clouddrives.h"
#include "internal/app/folderbridges/ports.h"
#include "internal/app/synchub/connector.h"
#include "internal/app/synchub/hub.h"
#include "internal/app/synchub/provision.h"
#include "internal/macreminders/mappings.h"
#include "internal/synchub/recipe/recipe.h"
#include "internal/vault/file_service.h"
#include "internal/vault/integrations.h"

namespace zz::app {

// The default inbox folder's name inside the documents folder, and the
// earlier name still honoured when a watched folder uses it.
inline constexpr const char* kDefaultInboxName = "Zarovarazuvu Inbox";
inline constexpr const char* kLegacyInboxName = "Zariva Inbox";
// The earlier default cloud-mirror folder inside a drive.
inline constexpr const char* kLegacyCloudFolder = "Zariva Zedizedu";
inline constexpr const char* kNeedsAMac = "this needs a Mac";

struct SyncHubDiscovery {
  bool vaultOpen = false;
  std::string platform;
  bool googleConnected = false;
  bool icloudCalDavConnected = false;
  bool remindersAvailable = false;
  std::vector<std::string> reminderLists;
  std::vector<std::string> suggestedReminderLists;
  std::vector<DetectedCloudDrive> detectedCloudDrives;
  bool defaultInboxAvailable = false;
  bool appleNotesAvailable = false;
  std::vector<std::string> appleNotesFolders;
  std::vector<std::string> connectedWorkProviders;
  int connectedSmartHomeCount = 0;
  std::vector<std::string> provisionedSetIds;
};
// Every list is written as a list, never null.
void to_json(Json& j, const SyncHubDiscovery& d);

// One preflight item: "ready", "permission", "manual" or "signin".
struct IntegrationReadiness {
  std::string id, state;
  std::vector<std::string> found;
  bool denied = false;
  bool operator==(const IntegrationReadiness&) const = default;
};
void to_json(Json& j, const IntegrationReadiness& r);

struct SyncHubPreflightResult {
  std::vector<IntegrationReadiness> items;
  SyncHubDiscovery discovery;
};
void to_json(Json& j, const SyncHubPreflightResult& r);

// Every key but setId may be absent.
struct SyncHubProvisionSetRequest {
  std::string setId, noteRelPath, destSubfolder;
  std::vector<std::string> selectedReminderLists;  // ignored without Apple Reminders
  bool targetGoogleTasks = false;
  bool useDefaultInboxFolder = false;
  std::string cloudProvider, cloudFolder, exportMode;
  std::vector<std::string> selectedAppleNotesFolders;  // ignored without Apple Notes
};
void from_json(const Json& j, SyncHubProvisionSetRequest& r);

// What the preflight's items are built from.
struct PreflightInputs {
  std::string platform;
  bool remindersAutomation = false, notesAutomation = false;
  std::string remindersOutcome, notesOutcome;  // remembered: "granted", "denied" or ""
  std::vector<DetectedCloudDrive> drives;
  bool inboxAvailable = false;
  bool googleHealthConfigured = false;
};
// The eleven items, in their fixed order.
std::vector<IntegrationReadiness> preflightItems(const PreflightInputs& in);

// The titles whose trimmed, lower-cased form holds a household keyword,
// each once; the first title alone when none does.
std::vector<std::string> suggestHouseholdLists(const std::vector<std::string>& titles);

// "Zarovarazuvu Inbox" in the documents folder, whether or not it exists;
// refused when the documents folder is a link or the inbox overlaps the
// open vault (ErrExternalFolderRefused, whatever the cause).
Result<fs::path> defaultExternalInboxDir(const fs::path& vault);
bool canProvisionDefaultInboxDir(const fs::path& vault);

// The outcome of an appliance check: the lines added to each note.
struct ApplianceCheck {
  int shopping = 0, maintenance = 0;
};

// What the setup uses of the other connectors and features. Any port may
// be empty: that service does not exist in this session.
struct GuidedSetupPorts {
  vault::FileService* files = nullptr;
  vault::IntegrationsService* integrations = nullptr;
  std::function<bool()> googleConnected;
  // The iCloud CalDAV credential store loads stored credentials.
  std::function<bool()> icloudCalDavConnected;
  std::function<bool()> googleHealthConfigured;
  std::function<Result<std::vector<macreminders::ListMapping>>()> reminderMappings;
  // Jira Cloud and monday.com: connected (credentials stored).
  std::function<bool()> jiraConnected, mondayConnected;
  std::function<Result<>(ConnectorSyncRule)> saveJiraRule;
  std::function<Result<ConnectorSyncResult>(const Context&)> syncJira;
  // The work apps that report connected, in their fixed order; an error
  // counts as none.
  std::function<Result<std::vector<std::string>>()> connectedWorkApps;
  std::function<Result<ConnectorSyncResult>(const Context&, const std::string& provider, const std::string& note)>
      syncWorkApp;
  // How many of the four smart-home services are connected.
  std::function<int()> connectedSmartHomeCount;
  std::function<Result<ApplianceCheck>(const Context&, const std::string& shoppingNote,
                                       const std::string& maintenanceNote)>
      checkAppliances;
  // The vault's recipes, and a save as the recipe operation makes it.
  std::function<Result<std::vector<synchub::recipe::Recipe>>()> listRecipes;
  std::function<Result<>(synchub::recipe::Recipe)> saveRecipe;
  // The folder bridges: the local sync bindings and the watched folders
  // (registered and scanned), a pair made for a folder of a detected
  // drive, and the guarded run of a pair.
  WatchedFoldersPort* folderBridges = nullptr;
  std::function<Result<StoredDrivePair>(std::string_view provider, std::string_view vaultRel,
                                        std::string_view exportMode, std::string_view cloudFolder,
                                        std::string_view direction)>
      pairCloudFolder;
  std::function<Result<>(const Context&, const std::string& pairId)> runDrivePair;
};

class GuidedSetupConnector final : public SyncHubConnector {
 public:
  explicit GuidedSetupConnector(GuidedSetupPorts ports) : p_(std::move(ports)) {}

  std::string name() const override { return "setup"; }
  void bind(bridge::Registry& app, SyncHub& hub) override;

  // Never fail.
  SyncHubDiscovery SyncHubDiscoverSetup();
  SyncHubPreflightResult SyncHubPreflight();
  // Asks for the operating system's automation permission for an app;
  // only macOS has it.
  Result<std::string> SyncHubRequestAppAccess(std::string kind);
  Result<SyncHubProvisionSetResult> SyncHubProvisionSet(const Context& ctx, SyncHubProvisionSetRequest req);

  SyncHubDiscovery buildDiscovery(bool readReminders, bool readNotes, std::vector<DetectedCloudDrive> drives);
  std::vector<std::string> computeProvisionedSetIDs(bool vaultOpen, const std::vector<std::string>& workProviders,
                                                    int smartHomeCount);

 private:
  struct Run;
  fs::path vaultPath() const;
  std::vector<std::string> discoverConnectedWorkProviders();
  int countConnectedSmartHomeServices();
  bool hasRecipeWithTriggerPrefix(std::string_view prefix);
  bool switchOn(std::string_view name) const;

  Result<std::string> ensureStarterChecklistNote(Run& run, std::string_view notePath, std::string_view title,
                                                 std::string_view firstItem);
  Result<VaultSubfolder> ensureVaultSubfolder(Run& run, std::string_view folder);
  Result<> upsertPresetRecipe(Run& run, std::string id, std::string name, std::string scope, std::string trigger,
                              std::string action, std::map<std::string, std::string> params);

  Result<> provisionShoppingRemindersSet(Run& run, const SyncHubProvisionSetRequest& req);
  Result<> provisionWorkTasksSet(Run& run, const SyncHubProvisionSetRequest& req);
  Result<> provisionInboxReceiptsSet(Run& run, const SyncHubProvisionSetRequest& req);
  Result<> provisionCloudMirrorSet(Run& run, const SyncHubProvisionSetRequest& req);
  Result<> provisionNotesMigrationSet(Run& run, const SyncHubProvisionSetRequest& req);
  Result<> provisionSmartHomeSet(Run& run, const SyncHubProvisionSetRequest& req);
  Result<> provisionHealthJournalSet(Run& run, const SyncHubProvisionSetRequest& req);
  Result<> provisionRecommendedBundle(Run& run, const SyncHubProvisionSetRequest& req);

  bool autoConfigureConnectedWorkApps(Run& run, const std::string& note);
  Result<> registerDefaultExternalInbox(Run& run, const std::string& dest);
  Result<> registerDetectedCloudMirror(Run& run, const std::string& provider, const std::string& vaultFolder,
                                       const std::string& exportMode, const std::string& cloudFolder);
  Result<bool> hasLegacyDefaultMirror(const fs::path& base, const std::string& vaultFolder);

  GuidedSetupPorts p_;
};

}  // namespace zz::app
