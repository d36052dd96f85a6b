#pragma once
// STAND-IN(google): the Google families not built yet (Drive and Docs):
// their GoogleAPI operations and the Google operations of App answer with
// their service's unavailable text (a few with the value their operation
// gives without an account).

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

}  // namespace zz::app
