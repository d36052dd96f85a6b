#pragma once
// The sync hub's work apps in the application: the six providers'
// statuses, connecting one with a token, forgetting one, Slack's posting
// switch, and one sync of a provider's items into a checklist note or a
// Google Tasks list through the hub's delivery (delivery.h). The operations
// keep no state: a provider is connected while its credential entry exists,
// and the destination is the only memory of earlier syncs.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/app/google/services.h"
#include "internal/app/host/host.h"
#include "internal/app/synchub/connector.h"
#include "internal/app/synchub/hub.h"
#include "internal/app/vault/ports.h"
#include "internal/synchub/connectors/saas/saas.h"
#include "internal/vault/integrations.h"

namespace zz::app {

namespace saas = synchub::connectors::saas;

struct SaaSConnectRequest {
  std::string provider, accessToken;
  bool allowPost = false;
};
void from_json(const Json& j, SaaSConnectRequest& r);

struct SaaSSyncRequest {
  std::string provider, containerId, targetKind, googleListTitle, noteRelPath;
};
void from_json(const Json& j, SaaSSyncRequest& r);

struct WorkAppsDeps {
  vault::FileService* files = nullptr;
  vault::IntegrationsService* integrations = nullptr;
  // Null: "saas connector service is unavailable" (the listing answers []).
  std::shared_ptr<saas::Service> saas;
  // The Google Tasks client, null while Google is not connected.
  std::function<std::shared_ptr<googletasks::Service>()> googleTasks;
  std::function<bool()> googleConnected;
  // A test seam: called between a note's read and its conditional write.
  std::function<void(const fs::path& note)> beforeNoteWrite;
};

class WorkAppsConnector final : public SyncHubConnector {
 public:
  explicit WorkAppsConnector(WorkAppsDeps deps);
  // The connector over the host's credential store and the egress guard's
  // client; Google Tasks while Google is connected.
  WorkAppsConnector(Host& host, const VaultPorts& vault, const GoogleServices& google);

  std::string name() const override { return "work_apps"; }
  void bind(bridge::Registry& app, SyncHub& hub) override;

  Result<std::vector<saas::ProviderStatus>> SyncHubSaaSListStatuses();
  Result<saas::ProviderStatus> SyncHubSaaSConnect(const Context& ctx, SaaSConnectRequest req);
  // Not gated by the switch, so tokens can be forgotten while work
  // connectors are off.
  Result<> SyncHubSaaSDisconnect(std::string provider);
  Result<> SyncHubSaaSSetSlackAllowPost(bool allow);
  Result<ConnectorSyncResult> SyncHubSaaSSyncToChecklist(const Context& ctx, SaaSSyncRequest req);

 private:
  Result<> ready();

  WorkAppsDeps d_;
  DeliveryTargets targets_;
};

}  // namespace zz::app
