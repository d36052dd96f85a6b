#pragma once
// Durations written as text, read as Go's time.ParseDuration reads them: an
// optional sign, then one or more decimal numbers, each with an optional
// fraction and a unit (ns, us, µs, μs, ms, s, m, h): "90s", "1h30m", "1.5h",
// "-28800s". "0" alone is zero; a number without a unit, an empty text and
// a value beyond the 64-bit nanosecond range are refused.

#include <chrono>
#include <string_view>

#include "base/error.h"

namespace zz::base {

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text);

}  // namespace zz::base

namespace zz {
using base::ParseDuration;
}
