#pragma once
// STAND-IN(synchub_workitems): the work-item connectors (Jira Cloud and monday.com) and their delivery, until they
// land: their operations answer with their service's unavailable text.

#include "internal/app/standins/standin.h"

namespace zz::app {

class WorkItemsStandIn final : public StandInConnector {
 public:
  std::string name() const override { return "work_items"; }

 protected:
  std::vector<StandInService> rows() const override;
};

}  // namespace zz::app
