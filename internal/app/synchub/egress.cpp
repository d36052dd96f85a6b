/*
 * Gives connectors the guard's public HTTPS client, or its loopback variant built from the test
 * peer's port and certificate authority file.
 */
#include "internal/app/synchub/egress.h"

#include "internal/synchub/netguard/guard.h"

namespace zz::app {

std::shared_ptr<platform::HttpClient> connectorHTTPClient(const TestPeers& peers) {
  const TestPeer* fake = peers.find(kSyncHubPeer);
  if (!fake) return synchub::netguard::NewPublicHTTPSClient();
  return synchub::netguard::NewPublicHTTPSClientForLoopback(fake->port, fake->caFile);
}

}  // namespace zz::app
