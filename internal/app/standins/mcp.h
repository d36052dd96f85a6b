#pragma once
// STAND-IN(mcp): the MCP client until it lands: no MCP server is configured,
// so it adds no tools to the assistant's registry.

#include "internal/app/host/feature.h"

namespace zz::app {

class MCPStandIn : public Feature {
 public:
  void AddTools(aitools::Registry& registry) override { registerMCPTools(registry); }
  virtual void registerMCPTools(aitools::Registry&) {}
};

}  // namespace zz::app
