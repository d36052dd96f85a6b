// STAND-IN(apptools)
#include "internal/app/standins/apptools.h"

#include "internal/app/standins/standin.h"

namespace zz::app {

void AppToolsStandIn::AddTools(aitools::Registry& registry) {
  for (auto& t : standInTools(
           "application tools",
           {"list_dashboards", "list_dashboard_templates", "create_dashboard_from_template", "propose_dashboard",
            "list_reminders", "create_reminder", "cancel_reminder", "list_tags", "search_notes_by_tag", "add_note_tags",
            "rename_tag", "list_vault_folders", "list_note_templates", "suggest_document_edits", "format_document"})) {
    registry.Register(std::move(t));
  }
}

}  // namespace zz::app
