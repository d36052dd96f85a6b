#pragma once
// STAND-IN(interchange): the assistant's cross-suite sync tools until
// cross-suite sync lands; each answers "cross-suite sync is unavailable in
// this session" when run.

#include "internal/app/host/feature.h"

namespace zz::app {

class InterchangeStandIn final : public Feature {
 public:
  void AddTools(aitools::Registry& registry) override;
};

}  // namespace zz::app
