#pragma once
// What the stand-ins of the families not built yet share: the service's
// unavailable answer, the table of a family's stand-in rows, stand-in
// sync-hub connectors and stand-in tools. A family that lands deletes its
// stand-in files; this one goes with the last of them.  STAND-IN(all)

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/aitools/tool.h"
#include "internal/app/synchub/connector.h"

namespace zz::bridge {
class Registry;
}

namespace zz::app {

// "<service> is unavailable in this session".
Error unavailable(std::string_view service);

// The answers a few stand-in operations give instead of their service's
// unavailable text: what their operation gives when the service is missing.
extern const Json kStandInNull;
extern const Json kStandInFalse;
extern const Json kStandInEmptyList;
extern const Json kStandInEmptyText;

// One operation of a family not built yet, bound by name and argument count.
struct StandInRow {
  std::string_view name;
  std::size_t args = 0;
  std::size_t optional = 0;      // trailing arguments that may be left out
  const Json* answer = nullptr;  // none: the service's unavailable text
};

// A service's rows and the refusal they answer with.
struct StandInService {
  Error unavailable;
  std::vector<StandInRow> ops;
};

// Binds each row so that it answers whatever its arguments (within its
// count), so the UI shows the service's text instead of an unknown operation.
void bindStandIns(bridge::Registry& r, const std::vector<StandInService>& services);

// A sync-hub connector not built yet (one of its stand-in files): its rows
// are bound as stand-ins.
class StandInConnector : public SyncHubConnector {
 public:
  void bind(bridge::Registry& app, SyncHub&) override { bindStandIns(app, rows()); }

 protected:
  // The connector's services and their rows.
  virtual std::vector<StandInService> rows() const = 0;
};

// One stand-in tool: its name and whether it is read-only, as the tool it
// stands for is.
struct StandInTool {
  std::string name;
  bool readOnly = false;
};
// Stand-in tools without parameters: each answers "<service> is unavailable
// in this session" when run.
std::vector<aitools::Tool> standInTools(std::string_view service, const std::vector<StandInTool>& tools);

}  // namespace zz::app
