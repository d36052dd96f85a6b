/*
 * Copies the vault services and the optional probes straight across, and wraps the connector calls
 * in closures that hold plain connector pointers. Several closures narrow a connector's result to
 * what the setup's port returns, and errors pass through unchanged. No connector is called while
 * wiring; the pointers are followed when the setup runs a port, so the connectors must outlive the
 * returned ports.
 */
#pragma once
// The guided setup's ports over the sync hub's connectors and the folder
// bridges: what features.cpp hands the setup (and what its tests and
// benchmark wire the same way). Included by those only; the setup itself
// sees nothing but GuidedSetupPorts.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/app/folderbridges/folderbridges.h"
#include "internal/app/synchub/recipes/recipes.h"
#include "internal/app/synchub/setup/setup.h"
#include "internal/app/synchub/smarthome/smart_home.h"
#include "internal/app/synchub/workapps/work_apps.h"
#include "internal/app/synchub/workitems/work_items.h"

namespace zz::app {

// The raw pointers are borrowed. The connector closures don't test them for null, so a connector
// must be set before a port that uses it is run.
struct SetupConnectors {
  vault::FileService* files;
  vault::IntegrationsService* integrations;
  std::shared_ptr<std::mutex> hubLock;
  WorkItemsConnector* workItems;
  WorkAppsConnector* workApps;
  SmartHomeConnector* smartHome;
  RecipesConnector* recipes;
  FolderBridgesConnector* bridges;
  // The services outside the hub; each may be left empty (absent).
  std::function<bool()> googleConnected;
  std::function<bool()> icloudCalDavConnected;
  std::function<bool()> googleHealthConfigured;
  std::function<Result<std::vector<macreminders::ListMapping>>()> reminderMappings;
};

inline GuidedSetupPorts guidedSetupPorts(const SetupConnectors& c) {
  GuidedSetupPorts p;
  p.files = c.files;
  p.integrations = c.integrations;
  p.googleConnected = c.googleConnected;
  p.icloudCalDavConnected = c.icloudCalDavConnected;
  p.googleHealthConfigured = c.googleHealthConfigured;
  p.reminderMappings = c.reminderMappings;
  p.jiraConnected = [w = c.workItems] { return w->jiraConnected(); };
  p.mondayConnected = [w = c.workItems] { return w->mondayConnected(); };
  p.saveJiraRule = [w = c.workItems](ConnectorSyncRule r) -> Result<> {
    TRY(w->SyncHubJiraSaveRule(std::move(r)));
    return {};
  };
  p.syncJira = [w = c.workItems](const Context& ctx) { return w->SyncHubJiraSyncNow(ctx); };
  p.connectedWorkApps = [w = c.workApps]() -> Result<std::vector<std::string>> {
    std::vector<std::string> ids;
    for (const auto& s : TRY(w->SyncHubSaaSListStatuses())) {
      // Disconnected providers are left out. A failed listing returns its error rather than an
      // empty list, so the two can be told apart.
      if (s.connected) ids.push_back(s.provider);
    }
    return ids;
  };
  p.syncWorkApp = [w = c.workApps](const Context& ctx, const std::string& provider, const std::string& note) {
    // The request is filled by position: the provider comes first and the note last.
    return w->SyncHubSaaSSyncToChecklist(ctx, {provider, "", kTargetVaultNote, "", note});
  };
  p.connectedSmartHomeCount = [h = c.smartHome] {
    const SmartHomeStatus s = h->SyncHubGetSmartHomeStatus();
    // Counts services, not devices, so the range is 0 to 4. Home Assistant and LG ThinQ connected
    // alone give 1 + 0 + 0 + 1 = 2.
    return int(s.homeAssistantConnected) + int(s.homeConnectConnected) + int(s.smartThingsConnected) +
           int(s.lgThinQConnected);
  };
  p.checkAppliances = [h = c.smartHome](const Context& ctx, const std::string& shopping,
                                        const std::string& maintenance) -> Result<ApplianceCheck> {
    // The empty first field is the list of Home Assistant entity ids. The poll skips Home
    // Assistant when that list is empty, so this check draws on the other three services.
    auto r = TRY(h->SyncHubPollAppliancesToShopping(ctx, {{}, shopping, maintenance}));
    return ApplianceCheck{r.shoppingAdded, r.maintenanceAdded};
  };
  p.listRecipes = [r = c.recipes]() -> Result<std::vector<synchub::recipe::Recipe>> {
    std::vector<synchub::recipe::Recipe> out;
    for (auto& v : TRY(r->SyncHubListRecipes())) out.push_back(v.recipe);
    return out;
  };
  p.saveRecipe = [r = c.recipes](synchub::recipe::Recipe rec) -> Result<> {
    TRY(r->SyncHubSaveRecipe(std::move(rec)));
    return {};
  };
  p.folderBridges = c.bridges;
  // The shared pointer is copied into the closure, which keeps the mutex alive as long as the
  // port. The vault path is asked for at call time, so it is the one current when pairing runs.
  p.pairCloudFolder = [b = c.bridges, lock = c.hubLock](std::string_view provider, std::string_view rel,
                                                        std::string_view mode, std::string_view folder,
                                                        std::string_view direction) {
    return pairDetectedCloudFolder(b->vaultPath(), *lock, provider, rel, mode, folder, direction);
  };
  p.runDrivePair = [b = c.bridges](const Context& ctx, const std::string& id) -> Result<> {
    TRY(b->SyncHubRunDrivePairSync(ctx, id));
    return {};
  };
  return p;
}

}  // namespace zz::app
