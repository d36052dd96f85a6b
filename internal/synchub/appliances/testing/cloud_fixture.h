#pragma once
// Test support for the appliance-cloud connectors: the sync hub fake over
// TLS, reached through the egress guard's test client (the lookup seam
// gives the addresses, the dial goes to the fake), and the credential
// store as another client of the session sees it.

#include <memory>
#include <string>
#include <vector>

#include "base/json.h"
#include "platform/http_client.h"
#include "tests/fake_synchub/fake_synchub.h"

namespace zz::synchub::appliances::testing {

// A public address every host resolves to unless a test says otherwise.
inline constexpr const char* kPublicIP = "151.101.1.69";

class FakeCloud {
 public:
  FakeCloud();  // starts the fake; a fake that cannot start fails the test
  fake_synchub::FakeSyncHub& fake() { return fake_; }
  // A guarded client whose look-ups answer addrs and whose connections go
  // to the fake's TLS port.
  std::shared_ptr<platform::HttpClient> Client(std::vector<std::string> addrs = {kPublicIP});
  void Seed(const Json& state);
  void Script(const Json& rule);
  // The paths of the API requests the fake saw, oldest first.
  std::vector<std::string> Paths() const;
  Json Requests() const { return fake_.Requests(); }

 private:
  fake_synchub::FakeSyncHub fake_;
};

// secret-tool's answer for the connector's entry; empty when none.
std::string SecretLookup(const std::string& service);
// Stores text under the connector's entry with secret-tool.
void SecretStoreText(const std::string& service, const std::string& text);

}  // namespace zz::synchub::appliances::testing
