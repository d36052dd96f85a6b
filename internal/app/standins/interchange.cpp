// STAND-IN(interchange)
#include "internal/app/standins/interchange.h"

#include "internal/app/standins/standin.h"

namespace zz::app {

void InterchangeStandIn::AddTools(aitools::Registry& registry) {
  for (auto& t : standInTools("cross-suite sync",
                              {"list_cross_suite_documents", "read_cross_suite_document", "sync_cross_suite_document",
                               "update_spreadsheet_cells", "resolve_cross_suite_conflict"})) {
    registry.Register(std::move(t));
  }
}

}  // namespace zz::app
