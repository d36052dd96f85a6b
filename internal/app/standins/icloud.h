#pragma once
// STAND-IN(icloud): Apple's iCloud CalDAV events and reminders until they
// land: their operations answer with their service's unavailable text.

#include "internal/app/host/feature.h"
#include "internal/app/standins/standin.h"

namespace zz::app {

class ICloudStandIn final : public Feature {
 public:
  void Bind(bridge::Registry& app, bridge::Registry& google) override;
};

}  // namespace zz::app
