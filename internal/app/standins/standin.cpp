#include "internal/app/standins/standin.h"

#include "internal/bridge/bridge.h"

namespace zz::app {

Error unavailable(std::string_view service) { return Error(std::string(service) + " is unavailable in this session"); }

const Json kStandInNull(nullptr);
const Json kStandInFalse(false);
const Json kStandInEmptyList = Json::array();
const Json kStandInEmptyText("");

void bindStandIns(bridge::Registry& r, const std::vector<StandInService>& services) {
  for (const auto& svc : services) {
    for (const auto& op : svc.ops) {
      Result<Json> answer = op.answer ? Result<Json>(*op.answer) : Result<Json>(svc.unavailable);
      r.bindFixed(std::string(op.name), op.args - op.optional, op.args, std::move(answer));
    }
  }
}

std::vector<aitools::Tool> standInTools(std::string_view service, const std::vector<StandInTool>& tools) {
  std::vector<aitools::Tool> out;
  out.reserve(tools.size());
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

}  // namespace zz::app
