#pragma once
// STAND-IN(assistant): the assistant's actions not built yet (Ask Vault,
// meeting insights and the Meet transcript import).

#include "internal/app/host/feature.h"

namespace zz::app {

class AssistantStandIn final : public Feature {
 public:
  void Bind(bridge::Registry& app, bridge::Registry& google) override;
};

}  // namespace zz::app
