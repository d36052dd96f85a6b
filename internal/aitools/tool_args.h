#pragma once
// How a tool's executor reads the model's arguments: the raw JSON as an
// object, and its text arguments. RequireFields and MarshalResult, for the
// required ones and the result, come with the tool record.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "internal/aitools/tool.h"

namespace zz::aitools {

// The arguments as a JSON object (null reads as no arguments); anything else
// is "invalid arguments: %w".
Result<Json> DecodeArguments(std::string_view raw);
// A text argument: empty when absent or null; "invalid arguments: %w" when
// it holds another kind of value.
Result<std::string> TextArgument(const Json& args, const char* name);
// The same, telling an absent (or null) argument from one set to "".
Result<std::optional<std::string>> OptionalTextArgument(const Json& args, const char* name);
// A whole-number argument: empty when absent or null; "invalid arguments: %w"
// for any other kind of value, a fraction or a number past 64 bits.
Result<std::optional<std::int64_t>> OptionalIntArgument(const Json& args, const char* name);

}  // namespace zz::aitools
