// STAND-IN(folderbridges_pdf)
#include "internal/app/standins/folderbridges_pdf.h"

namespace zz::app {

// Gives the inherited bind its single row, an export operation taking exactly two arguments.
std::vector<StandInService> PDFExportStandIn::rows() const {
  return {
      {unavailable("pdf export"), {{"SyncHubExportTaggedNotesPDF", 2}}},
  };
}

}  // namespace zz::app
