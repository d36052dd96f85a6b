#include "internal/app/synchub/workitems/work_items.h"

#include "internal/app/synchub/egress.h"
#include "internal/app/synchub/hub.h"
#include "internal/applog/applog.h"
#include "internal/bridge/bridge.h"

namespace zz::app {

namespace checklists = synchub::checklists;

void from_json(const Json& j, JiraConnectRequest& r) {
  r.siteDomain = j.value("siteDomain", "");
  r.email = j.value("email", "");
  r.apiToken = j.value("apiToken", "");
}

void to_json(Json& j, const JiraConnectorStatus& s) {
  j = Json{{"connected", s.connected}, {"siteDomain", s.siteDomain}, {"email", s.email},
           {"displayName", s.displayName}, {"rule", s.rule},         {"lastSyncAt", s.lastSyncAt},
           {"lastError", s.lastError}};
}

void to_json(Json& j, const MondayConnectorStatus& s) {
  j = Json{{"connected", s.connected}, {"accountName", s.accountName}, {"email", s.email},   {"rule", s.rule},
           {"lastSyncAt", s.lastSyncAt}, {"lastError", s.lastError}};
}

void to_json(Json& j, const SyncHubStatus& s) {
  j = Json{{"deviceId", s.deviceId},
           {"deviceName", s.deviceName},
           {"platform", s.platform},
           {"vaultOpen", s.vaultOpen},
           {"googleConnected", s.googleConnected},
           {"icloudCalDavConnected", s.icloudCalDavConnected},
           {"workConnectorsEnabled", s.workConnectorsEnabled},
           {"crossSuiteEnabled", s.crossSuiteEnabled},
           {"webClipperEnabled", s.webClipperEnabled},
           {"jira", s.jira},
           {"monday", s.monday}};
}

void to_json(Json& j, const ConnectorSyncResult& r) {
  j = Json{{"fetched", r.fetched}, {"created", r.created}, {"updated", r.updated}};
}

WorkItemsConnector::WorkItemsConnector(WorkItemsDeps deps) : d_(std::move(deps)) {
  if (!d_.hubLock) d_.hubLock = std::make_shared<std::mutex>();
  targets_.files = d_.files;
  targets_.googleTasks = [this]() -> std::shared_ptr<googletasks::Service> {
    if (d_.googleConnected && !d_.googleConnected()) return nullptr;
    return d_.googleTasks ? d_.googleTasks() : nullptr;
  };
  targets_.beforeNoteWrite = d_.beforeNoteWrite;
}

namespace {

WorkItemsDeps hostDeps(Host& host, const VaultPorts& vault, const GoogleServices& google,
                       std::shared_ptr<std::mutex> hubLock, std::function<bool()> icloudConnected) {
  WorkItemsDeps d;
  d.files = vault.files;
  d.integrations = vault.integrations;
  d.hubLock = std::move(hubLock);
  d.jira = std::make_shared<jira::Service>(std::make_shared<jira::KeyringCredentialStore>(host.secrets()),
                                           connectorHTTPClient(host.peers()));
  d.monday = std::make_shared<monday::Service>(std::make_shared<monday::KeyringCredentialStore>(host.secrets()),
                                               connectorHTTPClient(host.peers()));
  d.googleTasks = [&google] { return google.tasks(); };
  d.googleConnected = [&google] { return google.connected(); };
  d.icloudConnected = std::move(icloudConnected);
  return d;
}

}  // namespace

WorkItemsConnector::WorkItemsConnector(Host& host, const VaultPorts& vault, const GoogleServices& google,
                                       std::shared_ptr<std::mutex> hubLock, std::function<bool()> icloudConnected)
    : WorkItemsConnector(hostDeps(host, vault, google, std::move(hubLock), std::move(icloudConnected))) {}

void WorkItemsConnector::bind(bridge::Registry& app, SyncHub&) {
  app.with(*this)
      .bind("SyncHubGetStatus", &WorkItemsConnector::SyncHubGetStatus)
      .bind("SyncHubJiraConnect", &WorkItemsConnector::SyncHubJiraConnect)
      .bind("SyncHubJiraDisconnect", &WorkItemsConnector::SyncHubJiraDisconnect)
      .bind("SyncHubJiraListProjects", &WorkItemsConnector::SyncHubJiraListProjects)
      .bind("SyncHubJiraSaveRule", &WorkItemsConnector::SyncHubJiraSaveRule)
      .bind("SyncHubJiraSyncNow", &WorkItemsConnector::SyncHubJiraSyncNow)
      .bind("SyncHubMondayConnect", &WorkItemsConnector::SyncHubMondayConnect)
      .bind("SyncHubMondayDisconnect", &WorkItemsConnector::SyncHubMondayDisconnect)
      .bind("SyncHubMondayListBoards", &WorkItemsConnector::SyncHubMondayListBoards)
      .bind("SyncHubMondaySaveRule", &WorkItemsConnector::SyncHubMondaySaveRule)
      .bind("SyncHubMondaySyncNow", &WorkItemsConnector::SyncHubMondaySyncNow);
}

Result<> WorkItemsConnector::switchOn() {
  if (!d_.integrations || !d_.integrations->integrationEnabled("workConnectors")) return Error(vault::ErrIntegrationOff);
  return {};
}

fs::path WorkItemsConnector::vaultPath() const { return d_.files ? d_.files->VaultPath() : fs::path(); }

SysTime WorkItemsConnector::now() const { return d_.now ? d_.now() : std::chrono::system_clock::now(); }

void WorkItemsConnector::record(Outcome& o, const Error* err) {
  std::string text = err ? applog::sanitizeForLog(err->Message()) : std::string();
  const SysTime at = now();
  std::lock_guard lock(*d_.hubLock);
  o.at = at;
  o.error = std::move(text);
}

SyncHubStatus WorkItemsConnector::SyncHubGetStatus() {
  SyncHubStatus s;
  const DeviceIdentity device = localSyncDeviceIdentity();
  s.deviceId = device.id;
  s.deviceName = device.name;
  s.platform = kSyncHubPlatform;
  const fs::path vault = vaultPath();
  const StoredConnectorRules rules = loadConnectorRulesBestEffort(vault);
  {
    std::lock_guard lock(*d_.hubLock);
    s.jira.lastSyncAt = formatOptionalTime(jiraLast_.at);
    s.jira.lastError = jiraLast_.error;
    s.monday.lastSyncAt = formatOptionalTime(mondayLast_.at);
    s.monday.lastError = mondayLast_.error;
  }
  if (d_.jira) {
    auto js = d_.jira->Status();
    s.jira.connected = js.Connected;
    s.jira.siteDomain = js.SiteDomain;
    s.jira.email = js.Email;
    s.jira.displayName = js.DisplayName;
  }
  if (d_.monday) {
    auto ms = d_.monday->Status();
    s.monday.connected = ms.Connected;
    s.monday.accountName = ms.AccountName;
    s.monday.email = ms.Email;
  }
  s.vaultOpen = !vault.empty();
  s.googleConnected = d_.googleConnected && d_.googleConnected();
  s.icloudCalDavConnected = d_.icloudConnected && d_.icloudConnected();
  if (d_.integrations) {
    s.workConnectorsEnabled = d_.integrations->integrationEnabled("workConnectors");
    s.crossSuiteEnabled = d_.integrations->integrationEnabled("crossSuiteDocs");
    s.webClipperEnabled = d_.integrations->integrationEnabled("webClipper");
  }
  s.jira.rule = rules.jira;
  s.monday.rule = rules.monday;
  return s;
}

Result<JiraConnectorStatus> WorkItemsConnector::SyncHubJiraConnect(const Context& ctx, JiraConnectRequest req) {
  TRY(switchOn());
  if (!d_.jira) return Error("jira connector is unavailable");
  auto c = TRY(d_.jira->Connect(ctx, req.siteDomain, req.email, req.apiToken));
  JiraConnectorStatus s;
  s.connected = true;
  s.siteDomain = c.SiteDomain;
  s.email = c.Email;
  s.displayName = c.DisplayName;
  s.rule = loadConnectorRulesBestEffort(vaultPath()).jira;
  return s;
}

Result<> WorkItemsConnector::SyncHubJiraDisconnect() {
  if (!d_.jira) return {};
  {
    std::lock_guard lock(*d_.hubLock);
    jiraLast_.error.clear();
  }
  return d_.jira->Disconnect();
}

Result<std::vector<jira::Project>> WorkItemsConnector::SyncHubJiraListProjects(const Context& ctx) {
  TRY(switchOn());
  if (!d_.jira) return Error("jira connector is unavailable");
  return d_.jira->ListProjects(ctx);
}

Result<ConnectorSyncRule> WorkItemsConnector::SyncHubJiraSaveRule(ConnectorSyncRule rule) {
  TRY(switchOn());
  const fs::path vault = vaultPath();
  auto valid = TRY(validateConnectorSyncRule(vault, false, rule));
  TRY(mutateConnectorRules(vault, *d_.hubLock, [&](StoredConnectorRules& r) { r.jira = valid; }));
  return valid;
}

Result<ConnectorSyncResult> WorkItemsConnector::deliver(const Context& ctx, Outcome& outcome, std::string_view heading,
                                                        const std::vector<checklists::Item>& items,
                                                        const ConnectorSyncRule& rule, int fetched) {
  auto counts = applyConnectorItems(ctx, targets_, heading, items, rule);
  record(outcome, counts ? nullptr : &counts.error());
  if (!counts) return counts.error();
  return ConnectorSyncResult{fetched, counts->created, counts->updated};
}

Result<ConnectorSyncResult> WorkItemsConnector::SyncHubJiraSyncNow(const Context& ctx) {
  TRY(switchOn());
  if (!d_.jira) return Error("jira connector is unavailable");
  const StoredConnectorRules rules = TRY(loadConnectorRules(vaultPath()));
  if (!rules.jira.Enabled) return Error("enable and save a Jira sync destination first");
  auto issues = d_.jira->ListIssues(ctx, rules.jira.SourceID);
  if (!issues) {
    record(jiraLast_, &issues.error());
    return issues.error();
  }
  std::vector<checklists::Item> items;
  items.reserve(issues->size());
  for (const auto& i : *issues) {
    items.push_back(checklists::Item{0, fmt::format("[{}] {}", i.Key, i.Summary), i.Completed});
  }
  return deliver(ctx, jiraLast_, "Jira Issues", items, rules.jira, static_cast<int>(issues->size()));
}

Result<MondayConnectorStatus> WorkItemsConnector::SyncHubMondayConnect(const Context& ctx, std::string apiToken) {
  TRY(switchOn());
  if (!d_.monday) return Error("monday.com connector is unavailable");
  auto c = TRY(d_.monday->Connect(ctx, apiToken));
  MondayConnectorStatus s;
  s.connected = true;
  s.accountName = c.AccountName;
  s.email = c.Email;
  s.rule = loadConnectorRulesBestEffort(vaultPath()).monday;
  return s;
}

Result<> WorkItemsConnector::SyncHubMondayDisconnect() {
  if (!d_.monday) return {};
  {
    std::lock_guard lock(*d_.hubLock);
    mondayLast_.error.clear();
  }
  return d_.monday->Disconnect();
}

Result<std::vector<monday::Board>> WorkItemsConnector::SyncHubMondayListBoards(const Context& ctx) {
  TRY(switchOn());
  if (!d_.monday) return Error("monday.com connector is unavailable");
  return d_.monday->ListBoards(ctx);
}

Result<ConnectorSyncRule> WorkItemsConnector::SyncHubMondaySaveRule(ConnectorSyncRule rule) {
  TRY(switchOn());
  const fs::path vault = vaultPath();
  auto valid = TRY(validateConnectorSyncRule(vault, true, rule));
  TRY(mutateConnectorRules(vault, *d_.hubLock, [&](StoredConnectorRules& r) { r.monday = valid; }));
  return valid;
}

Result<ConnectorSyncResult> WorkItemsConnector::SyncHubMondaySyncNow(const Context& ctx) {
  TRY(switchOn());
  if (!d_.monday) return Error("monday.com connector is unavailable");
  const StoredConnectorRules rules = TRY(loadConnectorRules(vaultPath()));
  if (!rules.monday.Enabled) return Error("enable and save a monday.com board sync rule first");
  auto fetched = d_.monday->ListBoardItems(ctx, rules.monday.SourceID);
  if (!fetched) {
    record(mondayLast_, &fetched.error());
    return fetched.error();
  }
  std::vector<checklists::Item> items;
  items.reserve(fetched->size());
  for (const auto& i : *fetched) items.push_back(checklists::Item{0, i.Name, i.Completed});
  const std::string heading = rules.monday.SourceLabel.empty() ? "monday.com Board" : rules.monday.SourceLabel;
  return deliver(ctx, mondayLast_, heading, items, rules.monday, static_cast<int>(fetched->size()));
}

}  // namespace zz::app
