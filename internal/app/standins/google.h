#pragma once
// STAND-IN(google): the Google services, Docs and Drive until they land:
// every GoogleAPI operation and the Google operations of App answer with
// their service's unavailable text (a few with the value their operation
// gives without an account). The "google" module cluster runs with stand-in
// modules, and each resolved service lends the assistant its stand-in tools.

#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "internal/app/account/ports.h"
#include "internal/app/host/cluster.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/standins/standin.h"

namespace zz::app {

// The nine services of "google", in registration order.
const std::vector<ClusterService>& googleClusterServices();

// Its sign-in is never connected, for the maker's account.
class GoogleStandIn final : public Feature, public IdentitySignIn {
 public:
  // The cluster's modules in registration order; by default one stand-in
  // module per service of googleClusterServices().
  explicit GoogleStandIn(Host& host, std::vector<std::shared_ptr<zividiv::Module>> modules = {});

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Initialises and starts the cluster, then resolves its services.
  void Start(const Context& ctx) override;
  void Stop(const Context& ctx) override;
  // The tools of the resolved services, in the assistant's fixed order.
  void AddTools(aitools::Registry& registry) override;

  // The resolved service of the module; null when it did not resolve.
  CloudServiceRef service(std::string_view module) const;

  bool Connected() override { return false; }
  Result<std::string> IdentityToken(const Context&) override;
  Result<> Disconnect(const Context&) override { return {}; }

 private:
  Host& host_;
  ModuleCluster cluster_;
  // Guards services_, which Start fills once and tool assembly reads. Leaf
  // lock, held only to copy a reference.
  mutable std::mutex mu_;
  std::vector<CloudServiceRef> services_;  // in googleClusterServices() order
};

}  // namespace zz::app
