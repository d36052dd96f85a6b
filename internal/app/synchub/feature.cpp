/*
 * Forwards the family's lifecycle calls to the hub's connectors, one after another in the hub's
 * list order; Bind passes on the first registry and leaves the second unused.
 */
#include "internal/app/synchub/feature.h"

#include "internal/bridge/bridge.h"

namespace zz::app {

void SyncHubFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  for (const auto& c : hub_.connectors()) c->bind(app, hub_);
}

void SyncHubFeature::Start(const Context& ctx) {
  for (const auto& c : hub_.connectors()) c->start(ctx);
}

void SyncHubFeature::Stop(const Context& ctx) {
  for (const auto& c : hub_.connectors()) c->stop(ctx);
}

void SyncHubFeature::AddTools(aitools::Registry& registry) {
  for (const auto& c : hub_.connectors()) c->addTools(registry);
}

}  // namespace zz::app
