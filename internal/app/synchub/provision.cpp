/*
 * Turns integration switches on for set-up steps and records the outcome in a report that can be
 * written as JSON. A caller makes the report with newProvisionResult and passes it to
 * ensureIntegrationSwitchOn, which adds to it only once the loaded config has the switch on. An
 * error returns before that, so the report keeps what it had.
 */
#include "internal/app/synchub/provision.h"

#include <algorithm>

#include "base/text.h"

namespace zz::app {

void to_json(Json& j, const SyncHubProvisionSetResult& r) {
  j = Json{{"setId", r.setId},
           {"enabledFlags", r.enabledFlags},
           {"createdNotes", r.createdNotes},
           {"createdFolders", r.createdFolders},
           {"createdRecipes", r.createdRecipes},
           {"autoActions", r.autoActions},
           {"nextSteps", r.nextSteps}};
  for (const char* key : {"enabledFlags", "createdNotes", "createdFolders", "createdRecipes", "autoActions", "nextSteps"}) {
    if (j[key].is_null()) j[key] = Json::array();
  }
  if (!r.primaryNotePath.empty()) j["primaryNotePath"] = r.primaryNotePath;
}

SyncHubProvisionSetResult newProvisionResult(std::string_view setId) {
  SyncHubProvisionSetResult r;
  r.setId = std::string(base::TrimSpace(setId));
  return r;
}

void appendUniqueString(std::vector<std::string>& list, std::string s) {
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(std::move(s));
}

namespace {

// The pointer leads into c itself, so a change made through it is written out with c, and it must
// not outlive c. An unlisted name gives nullptr.
vault::IntegrationSwitch* switchOf(vault::IntegrationsConfig& c, std::string_view name) {
  if (name == "mcpClient") return &c.mcpClient;
  if (name == "smartHome") return &c.smartHome;
  if (name == "notesBridges") return &c.notesBridges;
  if (name == "twoDriveSync") return &c.twoDriveSync;
  if (name == "workConnectors") return &c.workConnectors;
  if (name == "filesAutomation") return &c.filesAutomation;
  return nullptr;
}

}  // namespace

Result<> ensureIntegrationSwitchOn(vault::IntegrationsService& integrations, std::string_view name,
                                   SyncHubProvisionSetResult& report, std::string_view label) {
  if (integrations.integrationEnabled(name)) return {};
  const auto path = TRY(integrations.integrationsPath());
  {
    // Load, change and write share one hold of the lock; otherwise two calls for different
    // switches could each write a config lacking the other's change.
    std::lock_guard lock(integrations.lock());
    auto config = TRY(integrations.loadIntegrationsLocked());
    vault::IntegrationSwitch* sw = switchOf(config, name);
    if (!sw) return Errorf("unknown integration switch {}", Quote(name));
    // Looked at again because another call may have turned it on since the unlocked check above.
    // The file is then left as it is, but the report still notes the switch.
    if (!sw->enabled) {
      sw->enabled = true;
      TRY(vault::writeIntegrationsFile(path, config));
    }
  }
  appendUniqueString(report.enabledFlags, std::string(name));
  report.autoActions.push_back("Turned on " + std::string(label));
  return {};
}

}  // namespace zz::app
