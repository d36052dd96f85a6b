// STAND-IN(synchub_recipes)
#include "internal/app/standins/synchub_recipes.h"

namespace zz::app {

// Puts listing, saving and deleting recipes under the same "sync hub" error as SyncHubStandIn.
std::vector<StandInService> RecipesStandIn::rows() const {
  return {
      {unavailable("sync hub"), {{"SyncHubListRecipes", 0}, {"SyncHubSaveRecipe", 1}, {"SyncHubDeleteRecipe", 1}}},
  };
}

}  // namespace zz::app
