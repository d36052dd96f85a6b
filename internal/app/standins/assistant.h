#pragma once
// STAND-IN(assistant): the assistant's actions (chat, Ask Vault, the
// writing actions and document passes, meeting insights and the Meet
// transcript import) until the AI features land.

#include "internal/app/host/feature.h"

namespace zz::app {

class AssistantStandIn final : public Feature {
 public:
  void Bind(bridge::Registry& app, bridge::Registry& google) override;
};

}  // namespace zz::app
