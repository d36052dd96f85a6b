// STAND-IN(interchange)
#include "internal/app/standins/interchange.h"

#include "internal/app/standins/standin.h"

namespace zz::app {

// Adds five assistant tools that refuse when run. The listing and reading tools are marked
// read-only with true; the other three leave the flag out and so keep its default, false.
void InterchangeStandIn::AddTools(aitools::Registry& registry) {
  registry.RegisterAll(standInTools("cross-suite sync", {{"list_cross_suite_documents", true},
                                                         {"read_cross_suite_document", true},
                                                         {"sync_cross_suite_document"},
                                                         {"update_spreadsheet_cells"},
                                                         {"resolve_cross_suite_conflict"}}));
}

}  // namespace zz::app
