// STAND-IN(synchub_workitems)
#include "internal/app/standins/synchub_workitems.h"

namespace zz::app {

// Keeps Jira and monday.com in separate rows so that each error names its own connector; unlike
// the smart-home disconnects, the two here carry no kStandInNull and so have just the error.
std::vector<StandInService> WorkItemsStandIn::rows() const {
  return {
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
  };
}

}  // namespace zz::app
