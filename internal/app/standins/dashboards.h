#pragma once
// STAND-IN(dashboards): the bound dashboard operations until dashboards
// land, and a parser of dashboard notes that fails, so a dashboard's consent
// prompt says the preview will point out its problems.

#include "internal/app/aitools/tool_prompts.h"
#include "internal/app/host/feature.h"

namespace zz::app {

class DashboardsStandIn final : public Feature, public DashboardParser {
 public:
  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  Result<DashboardOutline> Parse(std::string_view markdown) const override;
};

}  // namespace zz::app
