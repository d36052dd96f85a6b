#pragma once
// The sync hub's recipes in the application: list, save and delete the
// vault's sync-recipes.json, with this device's defaults filled in and note
// parameters resolved inside the vault. No integration switch guards them.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "internal/app/synchub/connector.h"
#include "internal/synchub/recipe/recipe.h"
#include "internal/vault/file_service.h"

namespace zz::app {

namespace fs = std::filesystem;
namespace recipe = synchub::recipe;

inline constexpr const char* kRecipesFile = "sync-recipes.json";

struct SyncHubRecipeView {
  recipe::Recipe recipe;
  bool executesHere = false;
  std::string runnerBadge;
};
void to_json(Json& j, const SyncHubRecipeView& v);

// Before validation on every save: an id ("rec_" and 12 hex digits), the
// times, and this device as the runner a recipe without one gets.
void populateRecipeDefaults(const std::string& deviceID, const std::string& deviceName, SysTime now,
                            recipe::Recipe& r);
// Every non-blank noteRelPath parameter (trigger, then action) resolved as a
// sync target inside the vault and stored vault-relative with "/".
Result<> validateRecipeVaultParams(const fs::path& vault, recipe::Recipe& r);

struct RecipesDeps {
  vault::FileService* files = nullptr;
  // Empty: the system clock.
  std::function<SysTime()> now;
  // Empty: this machine's identity.
  std::function<std::pair<std::string, std::string>()> device;
};

class RecipesConnector final : public SyncHubConnector {
 public:
  explicit RecipesConnector(RecipesDeps deps) : d_(std::move(deps)) {}
  explicit RecipesConnector(vault::FileService* files) : RecipesConnector(RecipesDeps{files, {}, {}}) {}

  std::string name() const override { return "recipes"; }
  void bind(bridge::Registry& app, SyncHub& hub) override;

  Result<std::vector<SyncHubRecipeView>> SyncHubListRecipes();
  Result<SyncHubRecipeView> SyncHubSaveRecipe(recipe::Recipe r);
  Result<> SyncHubDeleteRecipe(std::string id);

 private:
  fs::path manifestPath(const fs::path& vault) const;
  SyncHubRecipeView view(const recipe::Recipe& r) const;
  std::pair<std::string, std::string> device() const;

  RecipesDeps d_;
  // Held by every save and delete from the manifest's load to its rename, so
  // two of them never lose each other's change. A leaf lock.
  std::mutex manifestMu_;
};

}  // namespace zz::app
