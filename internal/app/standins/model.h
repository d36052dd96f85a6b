#pragma once
// STAND-IN(model): the AI provider operations (catalog, sign-in, model
// lists) until provider sign-in lands: they answer "AI settings is
// unavailable in this session".

#include "internal/app/host/feature.h"

namespace zz::app {

class ModelStandIn final : public Feature {
 public:
  void Bind(bridge::Registry& app, bridge::Registry& google) override;
};

}  // namespace zz::app
