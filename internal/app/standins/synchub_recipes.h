#pragma once
// STAND-IN(synchub_recipes): the sync recipes, until they land: their operations answer with
// their service's unavailable text.

#include "internal/app/standins/standin.h"

namespace zz::app {

class RecipesStandIn final : public StandInConnector {
 public:
  std::string name() const override { return "recipes"; }

 protected:
  std::vector<StandInService> rows() const override;
};

}  // namespace zz::app
