#pragma once
// STAND-IN(vaulttools): the assistant's vault tools until they land; each
// answers "vault tools is unavailable in this session" when run.

#include "internal/app/host/feature.h"

namespace zz::app {

class VaultToolsStandIn final : public Feature {
 public:
  void AddTools(aitools::Registry& registry) override;
};

}  // namespace zz::app
