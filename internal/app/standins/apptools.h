#pragma once
// STAND-IN(apptools): the assistant's application tools (dashboards,
// reminders, tags, folders, templates, document edits) until they land;
// each answers "application tools is unavailable in this session" when run.

#include <string>
#include <string_view>

#include "internal/app/host/feature.h"

namespace zz::app {

class AppToolsStandIn final : public Feature {
 public:
  void AddTools(aitools::Registry& registry) override;
  // The consent dialog's sentence about what a call will do (the tag
  // rename's counted notes); none without the tag tools.
  std::string confirmDisplayAnnotation(std::string_view tool, std::string_view args);
};

}  // namespace zz::app
