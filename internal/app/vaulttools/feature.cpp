/*
 * Wires the assistant's two tool sets to the ports of the open vault. The port constructors turn
 * those ports into dependency structs, and AddTools builds the tools and hands them to the
 * registry. The application tools share one store of pending tag renames with their feature, so
 * that a vault lock can clear it.
 */
#include "internal/app/vaulttools/feature.h"

#include "internal/aitools/tool.h"
#include "internal/assistant/doc_passes.h"

namespace zz::app {

namespace {

AppToolsDeps appToolsDeps(const VaultPorts& vault, DashboardTools& dashboards, ReminderTools& reminders,
                          std::shared_ptr<tagRenameConfirmationStore> renames) {
  AppToolsDeps d;
  d.files = vault.files;
  d.permissions = vault.permissions;
  d.dashboards = &dashboards;
  d.reminders = &reminders;
  d.renames = std::move(renames);
  d.notesWithTag = notesWithTagIn(vault.search);
  d.renameTag = vault.renameTag;
  d.addNoteTags = vault.addNoteTags;
  d.documentTools = {assistant::suggestDocumentEditsTool(), assistant::formatDocumentTool()};
  return d;
}

}  // namespace

// The lambdas hold the semantic search by reference, so it must outlive this feature.
VaultToolsFeature::VaultToolsFeature(const VaultPorts& vault, SemanticSearch& semantic)
    : VaultToolsFeature(VaultToolsDeps{vault.files, vault.search, vault.permissions,
                                       [&semantic](const Context& ctx, const std::string& query, int limit) {
                                         return semantic.semanticSearch(ctx, query, limit);
                                       },
                                       [&semantic] { return semantic.hasEmbeddings(); }}) {}

// The store is created before the tools that copy its pointer, which relies on renames_ being
// declared ahead of tools_. Observing comes last, when both members exist.
AppToolsFeature::AppToolsFeature(const VaultPorts& vault, DashboardTools& dashboards, ReminderTools& reminders)
    : renames_(std::make_shared<tagRenameConfirmationStore>()),
      tools_(appToolsDeps(vault, dashboards, reminders, renames_)) {
  vault.observe(this);
}

void VaultToolsFeature::AddTools(aitools::Registry& registry) {
  vaulttools::Service svc(std::make_shared<appVaultToolsBackend>(deps_));
  registry.RegisterAll(svc.Tools());
}

void AppToolsFeature::AddTools(aitools::Registry& registry) { registry.RegisterAll(tools_.Tools()); }

}  // namespace zz::app
