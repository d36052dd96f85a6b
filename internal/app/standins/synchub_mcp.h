#pragma once
// STAND-IN(synchub_mcp): the sync hub's MCP servers, until they land: their operations answer with
// their service's unavailable text.

#include "internal/app/standins/standin.h"

namespace zz::app {

class HubMCPServersStandIn final : public StandInConnector {
 public:
  std::string name() const override { return "mcp_servers"; }

 protected:
  std::vector<StandInService> rows() const override;
};

}  // namespace zz::app
