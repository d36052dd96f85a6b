#pragma once
// The sync hub family: the hub and the connectors features.cpp hands it,
// bound, started and stopped in that order; their tools are the hub's.

#include "internal/app/host/feature.h"
#include "internal/app/synchub/hub.h"

namespace zz::app {

class SyncHubFeature final : public Feature {
 public:
  explicit SyncHubFeature(SyncHubConnectors connectors,
                          std::shared_ptr<std::mutex> hubLock = std::make_shared<std::mutex>())
      : hub_(std::move(connectors), std::move(hubLock)) {}

  SyncHub& hub() { return hub_; }

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  void Start(const Context& ctx) override;
  void Stop(const Context& ctx) override;
  void AddTools(aitools::Registry& registry) override;

 private:
  SyncHub hub_;
};

}  // namespace zz::app
