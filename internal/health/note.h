#pragma once
// The health day note: the whole Day in YAML front matter, repeated for
// people as tables. Render is deterministic (the same Day always gives the
// same bytes), so a sync can compare a fresh rendering with the stored note.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "internal/health/day.h"

namespace zz::health {

// A note's front matter as the vault's reader gives it: key to text, list
// of texts or decoded YAML value.
using Fields = std::map<std::string, Json, std::less<>>;

// The note text, or the Day's validation error unchanged.
Result<std::string> Render(const Day& day);
// The Day a note's front matter holds; every error wraps ErrInvalid.
Result<Day> FromFields(const Fields& fields);

// Two decimals, then trailing zeros and a trailing point dropped
// (8123, 7.5, 7.46, 0).
std::string FormatValue(double v);
// Trimmed, with every "|" made "/" so the text cannot split a table row.
std::string tableCell(std::string_view s);

Result<std::string> singleSource(const Json* v);
std::string dateString(const Json* v);
std::optional<SysTime> parseTime(const Json* v);
// Integers and floats, and texts that read as a decimal float once trimmed.
std::optional<double> number(const Json& v);

}  // namespace zz::health
