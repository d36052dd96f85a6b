#pragma once
// What the application tools' source files share: the tools' state, the
// AI view of the vault's notes, and the schema and argument helpers.

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/json.h"
#include "internal/app/vaulttools/app_tools.h"
#include "internal/dashboard/records.h"

namespace zz::app {

struct AppTools::State {
  AppToolsDeps deps;
  std::shared_ptr<tagRenameConfirmationStore> store;
  tagRenameConfirmationStore& renames;

  explicit State(AppToolsDeps d)
      : deps(std::move(d)),
        store(deps.renames ? deps.renames : std::make_shared<tagRenameConfirmationStore>(deps.now, deps.random)),
        renames(*store) {}
  fs::path vaultPath() const { return deps.files ? deps.files->VaultPath() : fs::path(); }
};

namespace apptools {

// The listings' own limit on a vault walk.
inline constexpr std::chrono::seconds kListingBudget{10};

// The notes the model may see: the dashboards' reader without encrypted and
// health notes, and without the notes the privacy settings exclude from AI
// (all of them while the settings cannot be read). `kept` points into `all`,
// in its order.
struct AINotes {
  dashboard::NoteSnapshot all;
  std::vector<const dashboard::Note*> kept;
};
Result<AINotes> aiNotes(const AppTools::State& s, const Context& ctx);
// That view as a reader port, for the dashboard preview.
std::shared_ptr<dashboard::VaultReader> aiVaultReader(std::shared_ptr<AppTools::State> s);

std::string objectSchema(const Json& properties, const std::vector<std::string>& required = {});
Json stringParam(const char* description);

// propose_dashboard's answer.
Result<Json> buildDashboardProposal(const AppTools::State& s, std::shared_ptr<AppTools::State> self, const Context& ctx,
                                    const Json& args);

std::vector<aitools::Tool> tagTools(std::shared_ptr<AppTools::State> s);
std::string renameTagAnnotation(AppTools::State& s, std::string_view args);

}  // namespace apptools
}  // namespace zz::app
