#pragma once
// What the stand-ins of the families not built yet share: the service's
// unavailable answer, the table of a family's stand-in rows, stand-in
// sync-hub connectors, stand-in tools and stand-in cluster modules. A family that lands deletes its stand-in
// files; this one goes with the last of them.  STAND-IN(all)

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/aitools/tool.h"
#include "internal/app/synchub/connector.h"
#include "zividiv/registry.h"
#include "zividiv/services.h"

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

// A service provided by a module cluster; the stand-in knows only its name.
struct CloudService {
  std::string name;  // as the unavailable text says it, e.g. "google calendar"
};
using CloudServiceRef = std::shared_ptr<const CloudService>;

// One service of a cluster: its module's name and its typed key.
struct ClusterService {
  std::string module;
  zividiv::Key<CloudServiceRef> key;
};
// The services of these modules, each under "<module>.Service".
std::vector<ClusterService> clusterServices(const std::vector<std::string>& modules);
// A stand-in module per service, in order: the first is the cluster's
// sign-in, which every other one depends on; each provides its own service
// (named by its module with blanks for dashes) once its dependency's is
// there.
std::vector<std::shared_ptr<zividiv::Module>> standInModules(const std::vector<ClusterService>& services);
// A stand-in module per service, each depending on the cluster's sign-in
// module signIn, which is not a stand-in.
std::vector<std::shared_ptr<zividiv::Module>> standInModules(const std::vector<ClusterService>& services,
                                                             const std::string& signIn);

}  // namespace zz::app
