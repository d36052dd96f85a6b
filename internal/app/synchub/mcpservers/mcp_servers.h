#pragma once
// The sync hub's MCP servers: the configured tool servers (the settings'
// mcp-servers.json), the tools discovery found on each, and one tool run
// on behalf of a recipe's action. Every operation but listing and deleting
// needs the mcpClient switch. After each save, delete or discovery that
// succeeds the assistant's tools are rebuilt, so its next turn sees the
// change.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "internal/app/synchub/connector.h"
#include "internal/mcpclient/client.h"
#include "internal/mcpclient/servers_file.h"
#include "internal/mcpclient/token_store.h"

namespace zz::app {

struct SaveMCPServerRequest {
  std::string id;  // empty: a new server
  std::string name, endpoint, transport, command;
  bool homeHubLan = false;
  bool allowInsecureHttp = false;
  bool allowUnpromptedReadOnly = false;
  bool enabled = false;
  std::string bearerToken;  // blank: the stored token stays
};
void from_json(const Json& j, SaveMCPServerRequest& r);

struct MCPExecuteActionRequest {
  std::string serverId, toolName;
  // The tool's arguments; their values may hold {{ variable }} placeholders.
  std::map<std::string, std::string> templateArgs;
  std::map<std::string, std::string> variables;
  std::string sensitivity;
  bool encrypted = false;
  std::string triggerKind, originRecipeId;
};
void from_json(const Json& j, MCPExecuteActionRequest& r);

struct MCPServersDeps {
  // The MCP family's servers file and token store.
  mcpclient::ServersFile* servers = nullptr;
  std::shared_ptr<mcpclient::TokenStore> tokens;
  // A client of one stored configuration.
  std::function<Result<std::shared_ptr<mcpclient::Client>>(const mcpclient::ServerConfig&)> buildClient;
  // The mcpClient integration switch.
  std::function<bool()> switchOn;
  // Rebuilds the assistant's tool registry from every source.
  std::function<void()> rebuildAIToolRegistry;
  // Empty: the system clock.
  std::function<SysTime()> now;
};

class MCPServersConnector final : public SyncHubConnector {
 public:
  explicit MCPServersConnector(MCPServersDeps deps) : d_(std::move(deps)) {}

  std::string name() const override { return "mcp_servers"; }
  void bind(bridge::Registry& app, SyncHub& hub) override;

  // The servers in file order.
  Result<std::vector<mcpclient::MCPServerView>> SyncHubMCPListServers();
  // Validates and stores the server (a new id "mcp_" and 12 hex digits when
  // the request has none), its bearer token in the token store first.
  Result<mcpclient::MCPServerView> SyncHubMCPSaveServer(SaveMCPServerRequest req);
  // Forgets the server and its token; an unknown id is no error.
  Result<> SyncHubMCPDeleteServer(std::string id);
  // Asks the server for its tools and caches them, whether or not the
  // server is enabled.
  Result<std::vector<mcpclient::ToolDescriptor>> SyncHubMCPDiscoverTools(const Context& ctx, std::string id);
  // One tool call with the arguments' placeholders filled, behind the
  // sensitive-data and one-hop guards.
  Result<mcpclient::CallToolResult> SyncHubMCPExecuteRecipeAction(const Context& ctx, MCPExecuteActionRequest req);

 private:
  Result<> requireSwitch() const;
  // The stored entry of the id, or "MCP server "id" not found".
  Result<mcpclient::ServerEntry> entryOf(const std::string& id);
  Result<> mutate(const std::function<void(std::vector<mcpclient::ServerEntry>&)>& change);
  void rebuild() const;

  MCPServersDeps d_;
};

}  // namespace zz::app
