#include "internal/app/standins/standin.h"

#include <algorithm>

#include "internal/bridge/bridge.h"
#include "zividiv/services.h"

namespace zz::app {

Error unavailable(std::string_view service) { return Error(std::string(service) + " is unavailable in this session"); }

// Rows point at these values, so they must live as long as a row can be bound.
const Json kStandInNull(nullptr);
const Json kStandInFalse(false);
const Json kStandInEmptyList = Json::array();
const Json kStandInEmptyText("");

void bindStandIns(bridge::Registry& r, const std::vector<StandInService>& services) {
  for (const auto& svc : services) {
    for (const auto& op : svc.ops) {
      // A fixed answer is a successful result, while a row without one yields the service's error.
      Result<Json> answer = op.answer ? Result<Json>(*op.answer) : Result<Json>(svc.unavailable);
      // The two numbers are the fewest and most arguments. With args 3 and optional 2 they are 1
      // and 3; optional must not exceed args, since the unsigned subtraction would wrap.
      r.bindFixed(std::string(op.name), op.args - op.optional, op.args, std::move(answer));
    }
  }
}

std::vector<aitools::Tool> standInTools(std::string_view service, const std::vector<StandInTool>& tools) {
  std::vector<aitools::Tool> out;
  out.reserve(tools.size());
  // Each tool's Execute captures this owned copy, because the text behind the string_view may be
  // gone when the tool runs.
  const std::string svc(service);
  for (const auto& st : tools) {
    aitools::Tool t;
    t.Name = st.name;
    t.Description = st.name;
    t.Parameters = aitools::kEmptyObjectSchema;
    t.ReadOnly = st.readOnly;
    t.Execute = [svc](const Context&, std::string_view) -> Result<std::string> { return unavailable(svc); };
    out.push_back(std::move(t));
  }
  return out;
}

namespace {

// Takes its argument by value so the module name keeps its dashes: "icloud-clouddocs" gives
// "icloud clouddocs".
std::string spokenName(std::string module) {
  std::replace(module.begin(), module.end(), '-', ' ');
  return module;
}

// A cluster module without start or stop step: Init checks its dependency's
// service is there and provides its own stand-in service.
class StandInModule final : public zividiv::Module {
 public:
  StandInModule(ClusterService svc, std::string dependsOn) : svc_(std::move(svc)), dep_(std::move(dependsOn)) {}
  std::vector<std::string> DependsOn() const override {
    return dep_.empty() ? std::vector<std::string>{} : std::vector<std::string>{dep_};
  }
  Result<> Init(const Context&, zividiv::Registry& registry) override {
    // The sign-in may be a real module: its service of any type will do.
    if (!dep_.empty()) TRY(registry.ResolveService(dep_ + ".Service"));
    return zividiv::Provide(
        registry, svc_.key,
        CloudServiceRef(std::make_shared<const CloudService>(CloudService{spokenName(svc_.module)})));
  }
  std::string Name() const override { return svc_.module; }

 private:
  ClusterService svc_;
  std::string dep_;
};

}  // namespace

std::vector<ClusterService> clusterServices(const std::vector<std::string>& modules) {
  std::vector<ClusterService> out;
  for (const auto& m : modules) out.push_back({m, zividiv::NewKey<CloudServiceRef>(m + ".Service")});
  return out;
}

std::vector<std::shared_ptr<zividiv::Module>> standInModules(const std::vector<ClusterService>& services) {
  std::vector<std::shared_ptr<zividiv::Module>> out;
  for (std::size_t i = 0; i < services.size(); ++i) {
    // Order matters here: for services a, b and c, a gets no dependency, while b and c both depend
    // on a. An empty list never reaches services[0].
    out.push_back(std::make_shared<StandInModule>(services[i], i == 0 ? "" : services[0].module));
  }
  return out;
}

std::vector<std::shared_ptr<zividiv::Module>> standInModules(const std::vector<ClusterService>& services,
                                                             const std::string& signIn) {
  std::vector<std::shared_ptr<zividiv::Module>> out;
  // Here the first service gets no special role: each one depends on signIn.
  for (const auto& s : services) out.push_back(std::make_shared<StandInModule>(s, signIn));
  return out;
}

}  // namespace zz::app
