// STAND-IN(apptools)
#include "internal/app/standins/apptools.h"

#include "internal/app/standins/standin.h"
#include "internal/assistant/doc_passes.h"

namespace zz::app {

// The names carrying true are those that list or search; the ones that create, propose, cancel,
// add or rename leave the flag at its default. Keep to that split when adding a tool, for example
// list_tags with true but rename_tag without.
void AppToolsStandIn::AddTools(aitools::Registry& registry) {
  registry.RegisterAll(standInTools("application tools", {{"list_dashboards", true},
                                                          {"list_dashboard_templates", true},
                                                          {"create_dashboard_from_template"},
                                                          {"propose_dashboard"},
                                                          {"list_reminders", true},
                                                          {"create_reminder"},
                                                          {"cancel_reminder"},
                                                          {"list_tags", true},
                                                          {"search_notes_by_tag", true},
                                                          {"add_note_tags"},
                                                          {"rename_tag"},
                                                          {"list_vault_folders", true},
                                                          {"list_note_templates", true}}));
  // These two are made by the assistant's own document code and not by standInTools, so they are
  // registered one by one after the group.
  registry.Register(assistant::suggestDocumentEditsTool());
  registry.Register(assistant::formatDocumentTool());
}

// Both arguments are ignored, so even a rename_tag call gets an empty annotation.
std::string AppToolsStandIn::confirmDisplayAnnotation(std::string_view, std::string_view) { return ""; }

}  // namespace zz::app
