#pragma once
// STAND-IN(google): the Google families not built yet (Drive, Docs,
// Sheets, Slides, and the Calendar's bound operations): their
// GoogleAPI operations and the Google operations of App answer with their
// service's unavailable text (a few with the value their operation gives
// without an account). The Google feature runs the modules of the clients
// not built yet from here, and each resolved stand-in service lends the
// assistant its stand-in tools.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "internal/aitools/tool.h"
#include "internal/app/host/feature.h"
#include "internal/app/standins/standin.h"
#include "zividiv/registry.h"

namespace zz::app {

class GoogleStandIn final : public Feature {
 public:
  void Bind(bridge::Registry& app, bridge::Registry& google) override;
};

// The stand-in module of a Google client not built yet ("google-sheets", ...):
// it depends on "google-auth", resolves the sign-in service and provides a
// CloudServiceRef under "<module>.Service".
std::shared_ptr<zividiv::Module> googleStandInModule(const std::string& module);
// The key that module provides its service under.
zividiv::Key<CloudServiceRef> googleStandInKey(const std::string& module);
// The stand-in tools of that module's service, in its order (none for a
// service without tools).
std::vector<aitools::Tool> googleStandInTools(std::string_view module);

}  // namespace zz::app
