#pragma once
// The AI tools family: the consent gate and the assistant's tool registry,
// assembled from every tool source at start-up and again when a source's
// tools change.

#include <chrono>
#include <memory>
#include <mutex>
#include <vector>

#include "internal/aitools/tool.h"
#include "internal/app/aitools/consent_gate.h"
#include "internal/app/aitools/ports.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"

namespace zz::app {

class AIToolsFeature final : public Feature, public AIToolsPort {
 public:
  // `sources` add their tools in this order; a name added again replaces the
  // tool but keeps its place.
  AIToolsFeature(Host& host, std::chrono::milliseconds confirmTimeout, ConsentGate::Hooks gateHooks,
                 std::vector<Feature*> sources)
      : gate_(host, confirmTimeout, std::move(gateHooks)), sources_(std::move(sources)) {}
  // The host's consent time-out; the questions worded with what each of
  // `annotations` says of a call (one line each, in this order) and the
  // dashboards a dashboard prompt describes.
  AIToolsFeature(Host& host, std::vector<ToolAnnotations*> annotations, std::vector<Feature*> sources);

  ConsentGate& consent() { return gate_; }
  automation::Confirmer& confirmer() override { return gate_; }

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Builds the first registry.
  void Start(const Context&) override { rebuildAIToolRegistry(); }

  // The published registry: never changed once published, so a running chat
  // turn keeps the one it started with; null before start-up.
  std::shared_ptr<const aitools::Registry> aiToolRegistry() const override;
  void rebuildAIToolRegistry();

 private:
  ConsentGate gate_;
  std::vector<Feature*> sources_;
  // Guards registry_; leaf lock.
  mutable std::mutex mu_;
  std::shared_ptr<const aitools::Registry> registry_;
};

}  // namespace zz::app
