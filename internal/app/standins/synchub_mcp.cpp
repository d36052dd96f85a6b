// STAND-IN(synchub_mcp)
#include "internal/app/standins/synchub_mcp.h"

namespace zz::app {

// Lists the five MCP operations under the one "sync hub" error; names and error match the rows in
// SyncHubStandIn::Bind.
std::vector<StandInService> HubMCPServersStandIn::rows() const {
  return {
      {unavailable("sync hub"),
       {{"SyncHubMCPListServers", 0},
        {"SyncHubMCPSaveServer", 1},
        {"SyncHubMCPDeleteServer", 1},
        {"SyncHubMCPDiscoverTools", 1},
        {"SyncHubMCPExecuteRecipeAction", 1}}},
  };
}

}  // namespace zz::app
