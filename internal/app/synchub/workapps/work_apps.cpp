/*
 * Connects work services by token and copies one service's items into a checklist note or a Google
 * Tasks list. Calls arrive through the bridge, and those that connect, change posting or sync pass
 * ready() first, while listing and disconnecting work with the switch off. A sync checks its
 * destination, fetches the items, and hands them to the shared delivery code along with the
 * targets built once in the constructor. Provider names are normalised before the service sees
 * them.
 */
#include "internal/app/synchub/workapps/work_apps.h"

#include "base/text.h"
#include "internal/app/synchub/egress.h"
#include "internal/bridge/bridge.h"

namespace zz::app {

namespace checklists = synchub::checklists;

// A missing key reads as empty or false, so a partial request gets through here and is judged by
// the later calls.
void from_json(const Json& j, SaaSConnectRequest& r) {
  r.provider = j.value("provider", "");
  r.accessToken = j.value("accessToken", "");
  r.allowPost = j.value("allowPost", false);
}

void from_json(const Json& j, SaaSSyncRequest& r) {
  r.provider = j.value("provider", "");
  r.containerId = j.value("containerId", "");
  r.targetKind = j.value("targetKind", "");
  r.googleListTitle = j.value("googleListTitle", "");
  r.noteRelPath = j.value("noteRelPath", "");
}

namespace {

// The UI may send "GitHub" or " github ".
std::string providerID(std::string_view sent) { return base::ToLower(base::TrimSpace(sent)); }

WorkAppsDeps hostDeps(Host& host, const VaultPorts& vault, const GoogleServices& google) {
  WorkAppsDeps d;
  d.files = vault.files;
  d.integrations = vault.integrations;
  d.saas = std::make_shared<saas::Service>(std::make_shared<saas::KeyringCredentialStore>(host.secrets()),
                                           connectorHTTPClient(host.peers()), saas::DefaultEndpoints());
  // Both lambdas keep a reference, so the GoogleServices object must outlive the connector. They
  // ask at call time, so connecting Google later needs no rebuild.
  d.googleTasks = [&google] { return google.tasks(); };
  d.googleConnected = [&google] { return google.connected(); };
  return d;
}

}  // namespace

WorkAppsConnector::WorkAppsConnector(WorkAppsDeps deps)
    : d_(std::move(deps)),
      targets_(deliveryTargets(d_.files, d_.googleTasks, d_.googleConnected, d_.beforeNoteWrite)) {}

WorkAppsConnector::WorkAppsConnector(Host& host, const VaultPorts& vault, const GoogleServices& google)
    : WorkAppsConnector(hostDeps(host, vault, google)) {}

void WorkAppsConnector::bind(bridge::Registry& app, SyncHub&) {
  app.with(*this)
      .bind("SyncHubSaaSListStatuses", &WorkAppsConnector::SyncHubSaaSListStatuses)
      .bind("SyncHubSaaSConnect", &WorkAppsConnector::SyncHubSaaSConnect)
      .bind("SyncHubSaaSDisconnect", &WorkAppsConnector::SyncHubSaaSDisconnect)
      .bind("SyncHubSaaSSetSlackAllowPost", &WorkAppsConnector::SyncHubSaaSSetSlackAllowPost)
      .bind("SyncHubSaaSSyncToChecklist", &WorkAppsConnector::SyncHubSaaSSyncToChecklist);
}

// The switch first, then the service.
Result<> WorkAppsConnector::ready() {
  // Missing integrations count as switched off.
  if (!d_.integrations || !d_.integrations->integrationEnabled("workConnectors"))
    return Error(vault::ErrIntegrationOff);
  if (!d_.saas) return Error("saas connector service is unavailable");
  return {};
}

Result<std::vector<saas::ProviderStatus>> WorkAppsConnector::SyncHubSaaSListStatuses() {
  if (!d_.saas) return std::vector<saas::ProviderStatus>{};
  return d_.saas->AllStatuses();
}

Result<saas::ProviderStatus> WorkAppsConnector::SyncHubSaaSConnect(const Context& ctx, SaaSConnectRequest req) {
  TRY(ready());
  return d_.saas->Connect(ctx, providerID(req.provider), req.accessToken, req.allowPost);
}

Result<> WorkAppsConnector::SyncHubSaaSDisconnect(std::string provider) {
  if (!d_.saas) return {};
  return d_.saas->Disconnect(providerID(provider));
}

Result<> WorkAppsConnector::SyncHubSaaSSetSlackAllowPost(bool allow) {
  TRY(ready());
  return d_.saas->SetSlackAllowPost(allow);
}

Result<ConnectorSyncResult> WorkAppsConnector::SyncHubSaaSSyncToChecklist(const Context& ctx, SaaSSyncRequest req) {
  TRY(ready());
  const std::string provider = providerID(req.provider);
  ConnectorSyncRule sent;
  sent.Enabled = true;
  sent.SourceID = req.containerId;
  sent.TargetKind = req.targetKind;
  sent.GoogleListTitle = req.googleListTitle;
  sent.NoteRelPath = req.noteRelPath;
  // Without a file service the vault path is empty, and the rule check gets to judge that.
  const fs::path vault = d_.files ? d_.files->VaultPath() : fs::path();
  // The destination is checked before anything is fetched.
  const ConnectorSyncRule rule = TRY(validateConnectorSyncRule(vault, false, sent));
  saas::FetchOptions opts;
  opts.containerId = base::TrimSpace(req.containerId);
  const saas::FetchResult fetched = TRY(d_.saas->FetchItems(ctx, provider, opts));
  std::vector<checklists::Item> items;
  items.reserve(fetched.items.size());
  for (const auto& w : fetched.items) items.push_back(checklists::Item{0, w.title, w.completed});
  // The label uses the normalised id, so " GitHub " gives "github Tasks".
  const DeliveryCounts counts = TRY(applyConnectorItems(ctx, targets_, provider + " Tasks", items, rule));
  // The first number counts all fetched items, including those that led to no change at the
  // destination.
  return ConnectorSyncResult{static_cast<int>(fetched.items.size()), counts.created, counts.updated};
}

}  // namespace zz::app
