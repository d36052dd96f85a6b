#pragma once
// STAND-IN(google): the Google families not built yet (Drive, Docs and
// Meet): their GoogleAPI operations and the Google operations of App answer
// with their service's unavailable text (a few with the value their
// operation gives without an account). The Google feature runs the modules
// of the clients not built yet from here.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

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

}  // namespace zz::app
