#include "internal/app/mcpclient/feature.h"

#include "base/text.h"
#include "internal/aitools/tool.h"
#include "internal/mcpclient/bridge.h"
#include "internal/mcpclient/guard.h"

namespace zz::app {

namespace {

// The test peer of a home network with MCP servers on it.
constexpr std::string_view kLANPeer = "mcp_lan";
constexpr const char* kLANAddress = "192.168.1.30";

int lanPort(const TestPeers& peers) {
  const TestPeer* p = peers.find(kLANPeer);
  return p ? p->port : 0;
}

// The guarded client of cfg on the test home network: ".local" names are
// at kLANAddress, whose connections go to 127.0.0.1:port; other names and
// addresses are looked up and reached as usual.
Result<std::shared_ptr<platform::HttpClient>> lanHTTPClient(int port, const mcpclient::ServerConfig& cfg) {
  mcpclient::LookupIPFunc lookup = [](const Context& ctx,
                                      const std::string& host) -> Result<std::vector<base::IPAddr>> {
    if (base::HasSuffix(base::AsciiLower(host), ".local"))
      return std::vector<base::IPAddr>{*base::IPAddr::Parse(kLANAddress)};
    return synchub::netguard::systemLookup(ctx, host);
  };
  mcpclient::DialFunc dial = [port](const std::string& ip, int p) -> Result<std::pair<std::string, int>> {
    if (ip == kLANAddress) return std::pair<std::string, int>{"127.0.0.1", port};
    return std::pair<std::string, int>{ip, p};
  };
  return mcpclient::NewHTTPClientWithOptions(std::move(lookup), std::move(dial), std::nullopt,
                                             std::chrono::milliseconds(0), cfg);
}

}  // namespace

MCPFeature::MCPFeature(Host& host, Deps deps)
    : deps_(std::move(deps)),
      tokens_(std::make_shared<mcpclient::KeyringTokenStore>(deps_.secrets)),
      servers_(host.configDir() / mcpclient::kServersFileName),
      lanPort_(lanPort(host.peers())) {}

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
  if (lanPort_ > 0) return mcpclient::NewClientWithHTTP(tokens_, TRY(lanHTTPClient(lanPort_, cfg)), cfg);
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
