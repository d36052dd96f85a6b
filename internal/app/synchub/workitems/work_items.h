#pragma once
// The sync hub's work-item connectors (Jira Cloud and monday.com) in the
// application: connect, list sources, save a rule, sync now, and the hub's
// status snapshot SyncHubGetStatus. Syncs fetch, then deliver
// (delivery.h), and record their outcome in memory under the hub lock.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "internal/app/google/services.h"
#include "internal/app/host/host.h"
#include "internal/app/synchub/connector.h"
#include "internal/app/synchub/delivery.h"
#include "internal/app/synchub/rules.h"
#include "internal/app/vault/ports.h"
#include "internal/synchub/connectors/jira/jira.h"
#include "internal/synchub/connectors/monday/monday.h"
#include "internal/vault/integrations.h"

namespace zz::app {

namespace jira = synchub::connectors::jira;
namespace monday = synchub::connectors::monday;

struct JiraConnectRequest {
  std::string siteDomain, email, apiToken;
};
void from_json(const Json& j, JiraConnectRequest& r);

struct JiraConnectorStatus {
  bool connected = false;
  std::string siteDomain, email, displayName;
  ConnectorSyncRule rule;
  std::string lastSyncAt, lastError;
};
void to_json(Json& j, const JiraConnectorStatus& s);

struct MondayConnectorStatus {
  bool connected = false;
  std::string accountName, email;
  ConnectorSyncRule rule;
  std::string lastSyncAt, lastError;
};
void to_json(Json& j, const MondayConnectorStatus& s);

struct SyncHubStatus {
  std::string deviceId, deviceName, platform;
  bool vaultOpen = false, googleConnected = false, icloudCalDavConnected = false;
  bool workConnectorsEnabled = false, crossSuiteEnabled = false, webClipperEnabled = false;
  JiraConnectorStatus jira;
  MondayConnectorStatus monday;
};
void to_json(Json& j, const SyncHubStatus& s);

struct WorkItemsDeps {
  vault::FileService* files = nullptr;
  vault::IntegrationsService* integrations = nullptr;
  // The hub lock (features.cpp's one object).
  std::shared_ptr<std::mutex> hubLock;
  // Either may be null ("… connector is unavailable").
  std::shared_ptr<jira::Service> jira;
  std::shared_ptr<monday::Service> monday;
  // The Google Tasks client, null while Google is not connected.
  std::function<std::shared_ptr<googletasks::Service>()> googleTasks;
  std::function<bool()> googleConnected;
  std::function<bool()> icloudConnected;
  // Empty: the system clock.
  std::function<SysTime()> now;
  // A test seam: called between a note's read and its conditional write.
  std::function<void(const fs::path& note)> beforeNoteWrite;
};

class WorkItemsConnector final : public SyncHubConnector {
 public:
  explicit WorkItemsConnector(WorkItemsDeps deps);
  // Both connectors over the host's credential store and the egress guard's
  // client; Google Tasks while Google is connected.
  WorkItemsConnector(Host& host, const VaultPorts& vault, const GoogleServices& google,
                     std::shared_ptr<std::mutex> hubLock, std::function<bool()> icloudConnected);

  std::string name() const override { return "work_items"; }
  void bind(bridge::Registry& app, SyncHub& hub) override;

  SyncHubStatus SyncHubGetStatus();
  // Credentials are stored; from the credential store alone.
  bool jiraConnected() const { return d_.jira && d_.jira->Status().Connected; }
  bool mondayConnected() const { return d_.monday && d_.monday->Status().Connected; }

  Result<JiraConnectorStatus> SyncHubJiraConnect(const Context& ctx, JiraConnectRequest req);
  Result<> SyncHubJiraDisconnect();
  Result<std::vector<jira::Project>> SyncHubJiraListProjects(const Context& ctx);
  Result<ConnectorSyncRule> SyncHubJiraSaveRule(ConnectorSyncRule rule);
  Result<ConnectorSyncResult> SyncHubJiraSyncNow(const Context& ctx);

  Result<MondayConnectorStatus> SyncHubMondayConnect(const Context& ctx, std::string apiToken);
  Result<> SyncHubMondayDisconnect();
  Result<std::vector<monday::Board>> SyncHubMondayListBoards(const Context& ctx);
  Result<ConnectorSyncResult> SyncHubMondaySyncNow(const Context& ctx);
  Result<ConnectorSyncRule> SyncHubMondaySaveRule(ConnectorSyncRule rule);

 private:
  struct Outcome {
    SysTime at{};
    std::string error;
  };
  Result<> switchOn();
  fs::path vaultPath() const;
  SysTime now() const;
  void record(Outcome& o, const Error* err);
  Result<ConnectorSyncResult> deliver(const Context& ctx, Outcome& outcome, std::string_view heading,
                                      const std::vector<synchub::checklists::Item>& items,
                                      const ConnectorSyncRule& rule, int fetched);

  WorkItemsDeps d_;
  DeliveryTargets targets_;
  // Under *d_.hubLock; empty at every start.
  Outcome jiraLast_, mondayLast_;
};

}  // namespace zz::app
