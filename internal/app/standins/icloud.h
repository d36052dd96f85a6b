#pragma once
// STAND-IN(icloud): Apple's iCloud (CalDAV events and reminders,
// CloudKit sign-in, documents and folders) until it lands: its operations
// answer with their service's unavailable text (a few with the value their
// operation gives without an account), and the "icloud-cloudkit" module
// cluster runs with stand-in modules.

#include <memory>
#include <vector>

#include "internal/app/account/ports.h"
#include "internal/app/host/cluster.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/standins/standin.h"

namespace zz::app {

// The three services of "icloud-cloudkit", in registration order.
const std::vector<ClusterService>& icloudClusterServices();

// Its CloudKit sign-in is never connected, for the maker's account.
class ICloudStandIn final : public Feature, public IdentitySignIn {
 public:
  // The cluster's modules in registration order; by default one stand-in
  // module per service of icloudClusterServices().
  explicit ICloudStandIn(Host& host, std::vector<std::shared_ptr<zividiv::Module>> modules = {});

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Initialises and starts the cluster, then resolves its services.
  void Start(const Context& ctx) override;
  void Stop(const Context& ctx) override;

  bool Connected() override { return false; }
  Result<std::string> IdentityToken(const Context&) override;
  Result<> Disconnect(const Context&) override;

 private:
  Host& host_;
  ModuleCluster cluster_;
};

}  // namespace zz::app
