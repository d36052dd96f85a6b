#pragma once
// STAND-IN(folderbridges_inbox): the watched inbox folders, until they land: their operations answer with
// their service's unavailable text.

#include "internal/app/standins/standin.h"

namespace zz::app {

class InboxFoldersStandIn final : public StandInConnector {
 public:
  std::string name() const override { return "inbox_folders"; }

 protected:
  std::vector<StandInService> rows() const override;
};

}  // namespace zz::app
