#include "internal/app/mcpclient/feature.h"

#include "internal/aitools/tool.h"
#include "internal/mcpclient/bridge.h"

namespace zz::app {

MCPFeature::MCPFeature(Host& host, Deps deps)
    : deps_(std::move(deps)),
      tokens_(std::make_shared<mcpclient::KeyringTokenStore>(deps_.secrets)),
      servers_(host.configDir() / mcpclient::kServersFileName) {}

void MCPFeature::setMCPHTTPClient(std::shared_ptr<platform::HttpClient> http) {
  std::lock_guard lk(mu_);
  http_ = std::move(http);
}

Result<std::shared_ptr<mcpclient::Client>> MCPFeature::buildMCPClient(const mcpclient::ServerConfig& cfg) {
  std::shared_ptr<platform::HttpClient> http;
  {
    std::lock_guard lk(mu_);
    http = http_;
  }
  if (http) return mcpclient::NewClientWithHTTP(tokens_, std::move(http), cfg);
  return mcpclient::NewClient(tokens_, cfg);
}

void MCPFeature::registerMCPTools(aitools::Registry* registry) {
  if (!registry || !deps_.switchOn || !deps_.switchOn()) return;
  auto entries = servers_.Load();
  if (!entries) return;
  for (const auto& e : *entries) {
    if (!e.config.Enabled || e.tools.empty()) continue;
    auto client = buildMCPClient(e.config);
    if (!client) continue;
    // The tools keep their client, in a session of its own, as long as the
    // registry lives.
    (void)mcpclient::RegisterServerTools(registry, e.tools, std::make_shared<mcpclient::SessionToolCaller>(*client),
                                         e.config);
  }
}

}  // namespace zz::app
