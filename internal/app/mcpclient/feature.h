#pragma once
// The MCP family: the tools of the configured MCP servers in the assistant's
// registry, the one token store of the process, and the servers file that
// the sync hub's settings write.
//
// In a test build the "mcp_lan" peer stands for a home network: the guard
// sees every ".local" name at 192.168.1.30 and that address's connections
// go to the peer's loopback port, so the guard's own checks still run.

#include <functional>
#include <memory>
#include <mutex>

#include "base/error.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/vault/ports.h"
#include "internal/mcpclient/client.h"
#include "internal/mcpclient/servers_file.h"
#include "internal/mcpclient/token_store.h"
#include "platform/http_client.h"
#include "platform/secret_store.h"

namespace zz::app {

class MCPFeature : public Feature {
 public:
  struct Deps {
    // The mcpClient integration switch.
    std::function<bool()> switchOn;
    // The OS credential store that holds the servers' bearer tokens.
    std::shared_ptr<platform::SecretStore> secrets;
  };
  MCPFeature(Host& host, Deps deps);
  // Behind the vault's "mcpClient" integration switch, its tokens in the
  // session's credential store.
  MCPFeature(Host& host, const VaultPorts& vault)
      : MCPFeature(host,
                   Deps{[integrations = vault.integrations] { return integrations->integrationEnabled("mcpClient"); },
                        platform::NewSecretServiceStore()}) {}

  void AddTools(aitools::Registry& registry) override { registerMCPTools(&registry); }

  // The registry step: with the switch on and the servers file readable,
  // the cached tools of every enabled server in file order; a server whose
  // client cannot be built is skipped. Failures end the step silently.
  virtual void registerMCPTools(aitools::Registry* registry);
  // A client of the server with the process's token store, over the guarded
  // HTTP client unless the test hook supplies one.
  Result<std::shared_ptr<mcpclient::Client>> buildMCPClient(const mcpclient::ServerConfig& cfg);

  const std::shared_ptr<mcpclient::TokenStore>& mcpTokenStore() const { return tokens_; }
  mcpclient::ServersFile& serversFile() { return servers_; }
  // The mcpClient integration switch, read afresh.
  bool mcpClientOn() const { return deps_.switchOn && deps_.switchOn(); }

  // Test hook: the HTTP client every MCP client is built with, bypassing the
  // egress guard (a test's server listens on loopback). The application
  // never sets it.
  void setMCPHTTPClient(std::shared_ptr<platform::HttpClient> http);

 private:
  Deps deps_;
  const std::shared_ptr<mcpclient::TokenStore> tokens_;
  mcpclient::ServersFile servers_;
  // The "mcp_lan" peer's port; 0: none.
  const int lanPort_;
  // Guards http_; leaf lock.
  mutable std::mutex mu_;
  std::shared_ptr<platform::HttpClient> http_;
};

}  // namespace zz::app
