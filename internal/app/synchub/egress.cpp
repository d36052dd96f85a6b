#include "internal/app/synchub/egress.h"

#include "internal/synchub/netguard/guard.h"

namespace zz::app {

namespace {
// What the resolver seam answers for every host: public, so the guard's
// address rule runs as it does for the real services.
constexpr const char* kFakePublicAddress = "151.101.1.69";
}  // namespace

std::shared_ptr<platform::HttpClient> connectorHTTPClient(const TestPeers& peers) {
  const TestPeer* fake = peers.find(kSyncHubPeer);
  if (!fake) return synchub::netguard::NewPublicHTTPSClient();
  const int port = fake->port;
  return synchub::netguard::NewPublicHTTPSClientForTest(
      [](const Context&, const std::string&) -> Result<std::vector<base::IPAddr>> {
        return std::vector<base::IPAddr>{*base::IPAddr::Parse(kFakePublicAddress)};
      },
      [port](const std::string&, int) -> Result<std::pair<std::string, int>> {
        return std::pair<std::string, int>{"127.0.0.1", port};
      },
      fake->caFile);
}

}  // namespace zz::app
