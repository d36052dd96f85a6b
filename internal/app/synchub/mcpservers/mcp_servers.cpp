/*
 * Turns bridge requests into checked changes of the stored server list and into calls to the
 * servers themselves. Operations that need the switch test it before anything else, then look up
 * or validate the server. Changes to the list go through mutate, and rebuild follows only once the
 * write has succeeded, because TRY returns early on an error. Network requests happen between
 * reading an entry and changing the list, so discovery has to match its result against the entries
 * as they are by then.
 */
#include "internal/app/synchub/mcpservers/mcp_servers.h"

#include "base/text.h"
#include "internal/app/synchub/hub.h"
#include "internal/bridge/bridge.h"
#include "internal/mcpclient/bridge.h"
#include "internal/randhex/randhex.h"
#include "internal/vault/integrations.h"

namespace zz::app {

namespace mcp = mcpclient;

void from_json(const Json& j, SaveMCPServerRequest& r) {
  // Starts from the defaults, so a key the request leaves out reads as empty or false even when r
  // held an earlier request.
  r = SaveMCPServerRequest{};
  base::ReadIfPresent(j, "id", r.id);
  base::ReadIfPresent(j, "name", r.name);
  base::ReadIfPresent(j, "endpoint", r.endpoint);
  base::ReadIfPresent(j, "transport", r.transport);
  base::ReadIfPresent(j, "command", r.command);
  base::ReadIfPresent(j, "homeHubLan", r.homeHubLan);
  base::ReadIfPresent(j, "allowInsecureHttp", r.allowInsecureHttp);
  base::ReadIfPresent(j, "allowUnpromptedReadOnly", r.allowUnpromptedReadOnly);
  base::ReadIfPresent(j, "enabled", r.enabled);
  base::ReadIfPresent(j, "bearerToken", r.bearerToken);
}

void from_json(const Json& j, MCPExecuteActionRequest& r) {
  r = MCPExecuteActionRequest{};
  base::ReadIfPresent(j, "serverId", r.serverId);
  base::ReadIfPresent(j, "toolName", r.toolName);
  base::ReadIfPresent(j, "templateArgs", r.templateArgs);
  base::ReadIfPresent(j, "variables", r.variables);
  base::ReadIfPresent(j, "sensitivity", r.sensitivity);
  base::ReadIfPresent(j, "encrypted", r.encrypted);
  base::ReadIfPresent(j, "triggerKind", r.triggerKind);
  base::ReadIfPresent(j, "originRecipeId", r.originRecipeId);
}

// Each method is published under a name spelled out as a string, so renaming the method alone does
// not change what bridge callers use.
void MCPServersConnector::bind(bridge::Registry& app, SyncHub&) {
  app.with(*this)
      .bind("SyncHubMCPListServers", &MCPServersConnector::SyncHubMCPListServers)
      .bind("SyncHubMCPSaveServer", &MCPServersConnector::SyncHubMCPSaveServer)
      .bind("SyncHubMCPDeleteServer", &MCPServersConnector::SyncHubMCPDeleteServer)
      .bind("SyncHubMCPDiscoverTools", &MCPServersConnector::SyncHubMCPDiscoverTools)
      .bind("SyncHubMCPExecuteRecipeAction", &MCPServersConnector::SyncHubMCPExecuteRecipeAction);
}

Result<> MCPServersConnector::requireSwitch() const {
  // A missing callback counts as switched off.
  if (!d_.switchOn || !d_.switchOn()) return Error(vault::ErrIntegrationOff);
  return {};
}

Result<mcp::ServerEntry> MCPServersConnector::entryOf(const std::string& id) {
  // Two failures stay apart: TRY passes on a servers file that cannot be read, while an empty
  // result means the file is fine but lacks the id.
  auto found = TRY(mcp::findMCPServerEntry(*d_.servers, id));
  if (!found) return Errorf("MCP server {} not found", Quote(id));
  return std::move(*found);
}

Result<> MCPServersConnector::mutate(const std::function<void(std::vector<mcp::ServerEntry>&)>& change) {
  // The change works on the entries handed to it, not on a list the caller loaded earlier, so it
  // has to look its entry up again.
  return d_.servers->mutateMCPManifest(change, writeSyncHubAtomicJSON);
}

void MCPServersConnector::rebuild() const {
  if (d_.rebuildAIToolRegistry) d_.rebuildAIToolRegistry();
}

Result<std::vector<mcp::MCPServerView>> MCPServersConnector::SyncHubMCPListServers() {
  auto entries = TRY(d_.servers->Load());
  std::vector<mcp::MCPServerView> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(mcp::toMCPServerView(e, d_.tokens.get()));
  return out;
}

Result<mcp::MCPServerView> MCPServersConnector::SyncHubMCPSaveServer(SaveMCPServerRequest req) {
  TRY(requireSwitch());
  std::string id(base::TrimSpace(req.id));
  // Six random bytes give the 12 hex digits after "mcp_".
  if (id.empty()) id = "mcp_" + TRY(randhex::Generate(6));
  mcp::ServerConfig cfg;
  cfg.ID = id;
  cfg.Name = req.name;
  cfg.Transport = req.transport;
  cfg.Endpoint = req.endpoint;
  cfg.Command = req.command;
  cfg.HomeHubLAN = req.homeHubLan;
  cfg.AllowInsecureHTTP = req.allowInsecureHttp;
  cfg.AllowUnpromptedReadOnly = req.allowUnpromptedReadOnly;
  cfg.Enabled = req.enabled;
  // Nothing is stored before this check passes. The checked configuration replaces the raw one, so
  // what is saved is the cleaned form, such as "Home hub" for "  Home hub ".
  cfg = TRY(mcp::ValidateServerConfig(cfg));

  const std::string token(base::TrimSpace(req.bearerToken));
  if (!token.empty()) {
    // The store is needed only when a token came with the request; a save with a blank token works
    // without one.
    if (!d_.tokens) return Error("MCP token store is unavailable");
    // The token goes first: if the credential store refuses, the servers file has not been
    // touched.
    TRY(d_.tokens->Save(cfg.ID, mcp::StoredToken{token, "Bearer", "", "", ""}));
  }
  mcp::ServerEntry stored;
  // The entry is taken from inside the change because it may keep the tools cached earlier, which
  // cfg alone does not carry.
  TRY(mutate([&](std::vector<mcp::ServerEntry>& entries) { stored = mcp::upsertMCPEntry(entries, cfg); }));
  rebuild();
  return mcp::toMCPServerView(stored, d_.tokens.get());
}

Result<> MCPServersConnector::SyncHubMCPDeleteServer(std::string idIn) {
  const std::string id(base::TrimSpace(idIn));
  // A token left behind is harmless: the entry is what makes it used.
  if (d_.tokens && !id.empty()) (void)d_.tokens->Delete(id);
  TRY(mutate([&](std::vector<mcp::ServerEntry>& entries) {
    std::erase_if(entries, [&](const mcp::ServerEntry& e) { return e.config.ID == id; });
  }));
  rebuild();
  return {};
}

Result<std::vector<mcp::ToolDescriptor>> MCPServersConnector::SyncHubMCPDiscoverTools(const Context& ctx,
                                                                                      std::string id) {
  TRY(requireSwitch());
  // A copy from before the requests. It is compared below with the entry as it stands once the
  // list has arrived.
  const mcp::ServerEntry entry = TRY(entryOf(id));
  auto client = TRY(d_.buildClient(entry.config));
  TRY(client->Initialize(ctx));
  // If either request fails, the method returns here and the cached tools and their time stay as
  // they were.
  auto tools = TRY(client->ListTools(ctx));
  const std::string checked = formatOptionalTime(d_.now ? d_.now() : std::chrono::system_clock::now());
  TRY(mutate([&](std::vector<mcp::ServerEntry>& entries) {
    for (auto& e : entries) {
      // A save that moved the server elsewhere while the list was on its
      // way has dropped the old tools; these belong to the old place too.
      if (e.config.ID != entry.config.ID || !mcp::sameToolSource(e.config, entry.config)) continue;
      e.tools = tools;
      e.lastCheckedAt = checked;
    }
  }));
  rebuild();
  // The caller gets the list even when no entry matched and nothing was cached.
  return tools;
}

Result<mcp::CallToolResult> MCPServersConnector::SyncHubMCPExecuteRecipeAction(const Context& ctx,
                                                                               MCPExecuteActionRequest req) {
  TRY(requireSwitch());
  const mcp::ServerEntry entry = TRY(entryOf(req.serverId));
  auto client = TRY(d_.buildClient(entry.config));
  Json args = Json::object();
  // Each argument enters as a JSON string: the text 3 becomes "3", not a number.
  for (const auto& [k, v] : req.templateArgs) args[k] = v;
  const mcp::Variables variables(req.variables.begin(), req.variables.end());
  // The call opens a session first: servers that keep sessions answer no
  // call outside one. The guards refuse before anything is sent.
  mcp::SessionToolCaller caller(std::move(client));
  // The caller object lives in this frame, so the pointer is good only until the call returns.
  return mcp::ExecuteTemplatedToolCall(ctx, &caller, req.toolName, args, variables, req.sensitivity, req.encrypted,
                                       req.triggerKind, req.originRecipeId);
}

}  // namespace zz::app
