// STAND-IN(model)
#include "internal/app/standins/model.h"

#include "internal/app/standins/standin.h"

namespace zz::app {

// Binds the AI provider operations to one shared refusal in the app registry. Signing in or out
// takes one argument, the other three operations none.
void ModelStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      // AI connections: providers
      {unavailable("AI settings"),
       {{"AIProviderCatalog", 0},
        {"AIProviderAccounts", 0},
        {"AIProviderModels", 0},
        {"AIProviderSignIn", 1},
        {"AIProviderSignOut", 1}}},
  };
  bindStandIns(app, rows);
}

}  // namespace zz::app
