#pragma once
// What every tool's executor does with the model's arguments and its
// result: decode the raw JSON arguments, check the required ones, and encode
// the result as JSON text.

#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "base/json.h"

namespace zz::aitools {

// The arguments as a JSON object (null reads as no arguments); anything else
// is "invalid arguments: %w".
Result<Json> DecodeArguments(std::string_view raw);
// A text argument: empty when absent or null; "invalid arguments: %w" when
// it holds another kind of value.
Result<std::string> TextArgument(const Json& args, const char* name);
// The same, telling an absent (or null) argument from one set to "".
Result<std::optional<std::string>> OptionalTextArgument(const Json& args, const char* name);

// "missing required argument %q" naming the first pair whose value is empty
// (values are not trimmed); nothing when every one is set.
Result<> RequireFields(std::initializer_list<std::pair<std::string_view, std::string_view>> fields);

// The value as JSON text; a value JSON cannot hold (a non-finite number) is
// "failed to encode result: %w".
Result<std::string> MarshalResult(const Json& value);

}  // namespace zz::aitools
