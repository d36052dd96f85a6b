#pragma once
// STAND-IN(synchub_workapps): the work apps (Todoist, Microsoft To Do, GitHub, Linear, Slack, Notion), until they land:
// their operations answer with their service's unavailable text.

#include "internal/app/standins/standin.h"

namespace zz::app {

class WorkAppsStandIn final : public StandInConnector {
 public:
  std::string name() const override { return "work_apps"; }

 protected:
  std::vector<StandInService> rows() const override;
};

}  // namespace zz::app
