#include "internal/aitools/tool_args.h"

#include <cmath>

#include "base/text.h"

namespace zz::aitools {

namespace {

Error invalid(std::string_view why) { return Error(std::string(why)).Wrap("invalid arguments"); }

std::optional<std::string> nonFinite(const Json& v) {
  if (v.is_number_float()) {
    const double d = v.get<double>();
    if (std::isnan(d)) return "NaN";
    if (std::isinf(d)) return d > 0 ? "+Inf" : "-Inf";
    return std::nullopt;
  }
  if (v.is_structured()) {
    for (const auto& e : v) {
      if (auto bad = nonFinite(e)) return bad;
    }
  }
  return std::nullopt;
}

}  // namespace

Result<Json> DecodeArguments(std::string_view raw) {
  auto j = ParseJson(raw);
  if (!j) return j.error().Wrap("invalid arguments");
  if (j->is_null()) return Json::object();
  if (!j->is_object()) return invalid("want a JSON object, got " + std::string(j->type_name()));
  return *j;
}

Result<std::optional<std::string>> OptionalTextArgument(const Json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return std::optional<std::string>{};
  if (!it->is_string()) return invalid(std::string("\"") + name + "\" must be a string, got " + it->type_name());
  return std::optional<std::string>(it->get<std::string>());
}

Result<std::string> TextArgument(const Json& args, const char* name) {
  auto v = TRY(OptionalTextArgument(args, name));
  return v.value_or("");
}

Result<> RequireFields(std::initializer_list<std::pair<std::string_view, std::string_view>> fields) {
  for (const auto& [name, value] : fields) {
    if (value.empty()) return Errorf("missing required argument {}", base::Quote(name));
  }
  return {};
}

Result<std::string> MarshalResult(const Json& value) {
  if (auto bad = nonFinite(value)) {
    return Error("json: unsupported value: " + *bad).Wrap("failed to encode result");
  }
  return DumpJson(value);
}

}  // namespace zz::aitools
