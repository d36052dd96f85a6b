/*
 * Turns the raw argument text of a tool call into a JSON object and reads single arguments from
 * it. Failures carry the prefix "invalid arguments", while an absent or null argument is an empty
 * optional and no error. DecodeArguments comes first, because the readers look names up in the
 * object it returns.
 */
#include "internal/aitools/tool_args.h"

#include <cmath>
#include <cstdint>

namespace zz::aitools {

namespace {

Error invalid(std::string_view why) { return Error(std::string(why)).Wrap("invalid arguments"); }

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

Result<std::optional<std::int64_t>> OptionalIntArgument(const Json& args, const char* name) {
  auto it = args.find(name);
  if (it == args.end() || it->is_null()) return std::optional<std::int64_t>{};
  // Integers are read as integers; a detour through double would round values above 2^53.
  if (it->is_number_integer()) {
    // Without this check the conversion below would turn 18446744073709551615 into -1.
    if (it->is_number_unsigned() && it->get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
      return invalid(std::string("\"") + name + "\" is out of range");
    }
    return std::optional<std::int64_t>(it->get<std::int64_t>());
  }
  if (it->is_number_float()) {
    const double d = it->get<double>();
    // Casting a double outside the 64-bit range is undefined, so the bounds stay just inside the
    // limits of about 9.223e18. 5.0 gives 5, and 5.5 fails the trunc comparison.
    if (std::trunc(d) == d && d >= -9.2e18 && d <= 9.2e18)
      return std::optional<std::int64_t>(static_cast<std::int64_t>(d));
    return invalid(std::string("\"") + name + "\" must be a whole number");
  }
  return invalid(std::string("\"") + name + "\" must be a number, got " + it->type_name());
}

Result<std::string> TextArgument(const Json& args, const char* name) {
  auto v = TRY(OptionalTextArgument(args, name));
  return v.value_or("");
}

}  // namespace zz::aitools
