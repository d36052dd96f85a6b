// STAND-IN(synchub)
#include "internal/app/standins/synchub.h"

#include "internal/app/standins/standin.h"

namespace zz::app {

void SyncHubStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      // Sync hub: status, recipes, MCP servers, guided setup
      {unavailable("sync hub"),
       {{"SyncHubGetStatus", 0},
        {"SyncHubListRecipes", 0},
        {"SyncHubSaveRecipe", 1},
        {"SyncHubDeleteRecipe", 1},
        {"SyncHubMCPListServers", 0},
        {"SyncHubMCPSaveServer", 1},
        {"SyncHubMCPDeleteServer", 1},
        {"SyncHubMCPDiscoverTools", 1},
        {"SyncHubMCPExecuteRecipeAction", 1},
        {"SyncHubPreflight", 0},
        {"SyncHubRequestAppAccess", 1},
        {"SyncHubDiscoverSetup", 0},
        {"SyncHubProvisionSet", 1},
        {"SyncHubListCloudFolders", 1}}},
      // Sync hub: work-item connectors
      {Error("jira connector is unavailable"),
       {{"SyncHubJiraConnect", 1},
        {"SyncHubJiraDisconnect", 0},
        {"SyncHubJiraListProjects", 0},
        {"SyncHubJiraSaveRule", 1},
        {"SyncHubJiraSyncNow", 0}}},
      {Error("monday.com connector is unavailable"),
       {{"SyncHubMondayConnect", 1},
        {"SyncHubMondayDisconnect", 0},
        {"SyncHubMondayListBoards", 0},
        {"SyncHubMondaySaveRule", 1},
        {"SyncHubMondaySyncNow", 0}}},
      // Sync hub: smart home
      {unavailable("smart home"), {{"SyncHubGetSmartHomeStatus", 0}}},
      {Error("home connect connector is unavailable"),
       {{"SyncHubHomeConnectConnect", 1}, {"SyncHubHomeConnectDisconnect", 0, 0, &kStandInNull}}},
      {Error("smartthings connector is unavailable"),
       {{"SyncHubSmartThingsConnect", 1}, {"SyncHubSmartThingsDisconnect", 0, 0, &kStandInNull}}},
      {Error("lg ThinQ connector is unavailable"),
       {{"SyncHubLGThinQConnect", 1}, {"SyncHubLGThinQDisconnect", 0, 0, &kStandInNull}}},
      {unavailable("smart home"), {{"SyncHubPollAppliancesToShopping", 1}}},
      {Error("home assistant connector is unavailable"),
       {{"SyncHubHomeAssistantConnect", 1},
        {"SyncHubHomeAssistantDiscover", 0, 0, &kStandInEmptyList},
        {"SyncHubHomeAssistantSignIn", 1},
        {"SyncHubHomeAssistantDisconnect", 0, 0, &kStandInNull}}},
      // Sync hub: work apps
      {Error("saas connector service is unavailable"),
       {{"SyncHubSaaSListStatuses", 0, 0, &kStandInEmptyList},
        {"SyncHubSaaSConnect", 1},
        {"SyncHubSaaSDisconnect", 1, 0, &kStandInNull},
        {"SyncHubSaaSSetSlackAllowPost", 1},
        {"SyncHubSaaSSyncToChecklist", 1}}},
  };
  // The table is a local that dies when Bind returns, so nothing bound from it may keep a
  // reference into it.
  bindStandIns(app, rows);
}

}  // namespace zz::app
