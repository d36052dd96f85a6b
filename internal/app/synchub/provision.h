#pragma once
// The provisioning report of the sync hub's set-up steps, and the one way
// they turn an integration switch on.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/vault/integrations.h"

namespace zz::app {

struct SyncHubProvisionSetResult {
  std::string setId;
  std::vector<std::string> enabledFlags;
  std::vector<std::string> createdNotes;  // vault-relative, "/"
  std::vector<std::string> createdFolders;
  std::vector<std::string> createdRecipes;
  std::vector<std::string> autoActions;  // one sentence per thing done
  std::vector<std::string> nextSteps;
  std::string primaryNotePath;  // left out when empty
};
// Every list is written as a list, never null.
void to_json(Json& j, const SyncHubProvisionSetResult& r);

// An empty report of the trimmed set id.
SyncHubProvisionSetResult newProvisionResult(std::string_view setId);
// Appends s unless the list already holds the same text.
void appendUniqueString(std::vector<std::string>& list, std::string s);

// Turns the named switch (mcpClient, smartHome, notesBridges, twoDriveSync,
// workConnectors or filesAutomation) on under the integrations-file lock
// and notes it in the report ("Turned on " + label). A switch already on
// writes nothing and leaves the report alone; a file that cannot be read or
// written stops the call with its error.
Result<> ensureIntegrationSwitchOn(vault::IntegrationsService& integrations, std::string_view name,
                                   SyncHubProvisionSetResult& report, std::string_view label);

}  // namespace zz::app
