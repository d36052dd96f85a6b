/*
 * Lists, saves and deletes the recipes kept in a manifest in the open vault. A save fills in
 * defaults, resolves note parameters and validates before it takes the manifest lock, then loads,
 * replaces or appends, and writes. A delete follows the same load and write under that lock, while
 * a list reads without it. Listed and saved recipes come back as views that add whether this
 * device runs them.
 */
#include "internal/app/synchub/recipes/recipes.h"

#include "base/text.h"
#include "internal/app/synchub/hub.h"
#include "internal/bridge/bridge.h"
#include "internal/randhex/randhex.h"
#include "internal/vault/atomic.h"
#include "internal/vault/guards.h"
#include "internal/vault/note_target.h"

namespace zz::app {

void to_json(Json& j, const SyncHubRecipeView& v) {
  j = Json{{"recipe", v.recipe}, {"executesHere", v.executesHere}, {"runnerBadge", v.runnerBadge}};
}

void populateRecipeDefaults(const std::string& deviceID, const std::string& deviceName, SysTime now,
                            recipe::Recipe& r) {
  if (base::TrimSpace(r.ID).empty()) {
    auto hex = randhex::Generate(6);
    // If no random hex can be had, the id falls back to the nanoseconds of now, so a recipe still
    // gets one.
    r.ID = "rec_" + (hex ? *hex
                         : std::to_string(std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch())
                                              .count()));
  }
  // Cut to whole seconds. A recipe without a creation time gets this same value, so both times of
  // a new one are equal.
  r.UpdatedAt = FormatRFC3339(std::chrono::floor<std::chrono::seconds>(now));
  if (r.CreatedAt.empty()) r.CreatedAt = r.UpdatedAt;
  if (r.RunnerScope == recipe::kPinnedDevice && base::TrimSpace(r.PrimaryDeviceID).empty()) {
    r.PrimaryDeviceID = deviceID;
    if (r.OwnerDeviceName.empty()) r.OwnerDeviceName = deviceName;
  }
  // Both fields must be blank: a recipe that names either an owner platform or an owner device
  // keeps its owner as given.
  if (r.RunnerScope == recipe::kDeviceLocal && base::TrimSpace(r.OwnerPlatform).empty() &&
      base::TrimSpace(r.OwnerDeviceID).empty()) {
    r.OwnerDeviceID = deviceID;
    r.OwnerDeviceName = deviceName;
    r.OwnerPlatform = kSyncHubPlatform;
  }
}

Result<> validateRecipeVaultParams(const fs::path& vault, recipe::Recipe& r) {
  for (recipe::StepSpec* step : {&r.Trigger, &r.Action}) {
    // A missing or blank parameter is skipped here, not refused.
    auto p = step->Params.find("noteRelPath");
    if (p == step->Params.end() || base::TrimSpace(p->second).empty()) continue;
    // A backslash is a separator here as on Windows, so that the note the
    // recipe names is the note that was checked.
    std::string note(base::TrimSpace(p->second));
    for (char& c : note) {
      if (c == '\\') c = '/';
    }
    const fs::path resolved = TRY(vault::validateUnencryptedVaultNoteTarget(vault, note));
    auto rel = vault::vaultRelPath(vault, resolved);
    if (!rel.ok) return Error(vault::ErrPathOutsideVault);
    // The checked path replaces the caller's text, so what is stored is what was resolved:
    // "Lists\Shopping.md" is checked as "Lists/Shopping.md" and stored relative to the vault. This
    // is why r is taken by mutable reference.
    p->second = rel.rel.generic_string();
  }
  return {};
}

void RecipesConnector::bind(bridge::Registry& app, SyncHub&) {
  app.with(*this)
      .bind("SyncHubListRecipes", &RecipesConnector::SyncHubListRecipes)
      .bind("SyncHubSaveRecipe", &RecipesConnector::SyncHubSaveRecipe)
      .bind("SyncHubDeleteRecipe", &RecipesConnector::SyncHubDeleteRecipe);
}

fs::path RecipesConnector::manifestPath(const fs::path& vault) const { return vault::metaPath(vault, kRecipesFile); }

std::pair<std::string, std::string> RecipesConnector::device() const {
  if (d_.device) return d_.device();
  auto id = localSyncDeviceIdentity();
  return {id.id, id.name};
}

SyncHubRecipeView RecipesConnector::view(const recipe::Recipe& r) const {
  // Worked out against the current device at each call and never stored, so the same manifest can
  // give different views on different devices.
  auto e = recipe::ExecutionStatus(device().first, kSyncHubPlatform, r);
  return SyncHubRecipeView{r, e.here, e.badge};
}

Result<std::vector<SyncHubRecipeView>> RecipesConnector::SyncHubListRecipes() {
  const fs::path vault = d_.files ? d_.files->VaultPath() : fs::path();
  std::vector<SyncHubRecipeView> out;
  // With no vault open the list is empty, whereas save and delete return an error.
  if (vault.empty()) return out;
  auto m = TRY(recipe::LoadFile(manifestPath(vault)));
  for (const auto& r : m.Recipes) out.push_back(view(r));
  return out;
}

Result<SyncHubRecipeView> RecipesConnector::SyncHubSaveRecipe(recipe::Recipe r) {
  const fs::path vault = d_.files ? d_.files->VaultPath() : fs::path();
  if (vault.empty()) return Error("no vault is open");
  const auto [deviceID, deviceName] = device();
  // Defaults come before validation, so that the id, times and runner are already filled in when
  // the recipe is checked.
  populateRecipeDefaults(deviceID, deviceName, d_.now ? d_.now() : std::chrono::system_clock::now(), r);
  TRY(validateRecipeVaultParams(vault, r));
  TRY(recipe::Validate(r));
  // Taken before the load, since the list changed below must still be the one on disk when it is
  // written back.
  std::lock_guard lock(manifestMu_);
  auto m = TRY(recipe::LoadFile(manifestPath(vault)));
  bool replaced = false;
  for (auto& stored : m.Recipes) {
    if (stored.ID == r.ID) {
      // The stored creation time wins over the one passed in, so editing a recipe can't move it; r
      // is changed too, and the returned view shows the same time.
      if (!stored.CreatedAt.empty()) r.CreatedAt = stored.CreatedAt;
      stored = r;
      replaced = true;
      break;
    }
  }
  if (!replaced) m.Recipes.push_back(r);
  TRY(vault::EnsureMetaDir(vault));
  TRY(recipe::SaveFile(manifestPath(vault), m.SchemaVersion, m.Recipes));
  return view(r);
}

Result<> RecipesConnector::SyncHubDeleteRecipe(std::string id) {
  const fs::path vault = d_.files ? d_.files->VaultPath() : fs::path();
  if (vault.empty()) return Error("no vault is open");
  const std::string want(base::TrimSpace(id));
  if (want.empty()) return Error(recipe::ErrInvalidRecipe);
  std::lock_guard lock(manifestMu_);
  auto m = TRY(recipe::LoadFile(manifestPath(vault)));
  // An id that matches nothing is no error: the list is written back unchanged and the call
  // succeeds, so deleting twice is harmless.
  std::erase_if(m.Recipes, [&](const recipe::Recipe& r) { return r.ID == want; });
  TRY(vault::EnsureMetaDir(vault));
  return recipe::SaveFile(manifestPath(vault), m.SchemaVersion, m.Recipes);
}

}  // namespace zz::app
