#pragma once
// STAND-IN(apptools): the assistant's application tools (dashboards,
// reminders, tags, folders, templates, document edits) until they land;
// each answers "application tools is unavailable in this session" when run.

#include "internal/app/host/feature.h"

namespace zz::app {

class AppToolsStandIn final : public Feature {
 public:
  void AddTools(aitools::Registry& registry) override;
};

}  // namespace zz::app
