#pragma once
// STAND-IN(folderbridges_pdf): the tagged-note PDF export, until they land: their operations answer with
// their service's unavailable text.

#include "internal/app/standins/standin.h"

namespace zz::app {

class PDFExportStandIn final : public StandInConnector {
 public:
  std::string name() const override { return "pdf_export"; }

 protected:
  std::vector<StandInService> rows() const override;
};

}  // namespace zz::app
