#pragma once
// The one HTTP client a sync-hub connector gets: the egress guard's public
// HTTPS client. With the "synchub" test peer (a test build only; release
// builds have no peers) every connector host resolves to one fixed public
// address whose connections go to the fake's loopback port, trusting the
// fake's certificate authority; TLS still checks the host names.

#include <memory>

#include "internal/app/host/peers.h"
#include "platform/http_client.h"

namespace zz::app {

std::shared_ptr<platform::HttpClient> connectorHTTPClient(const TestPeers& peers);

}  // namespace zz::app
