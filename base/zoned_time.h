#pragma once
// The zero ZonedTime: the value that stands for an absent or unreadable
// time, written as the year-1 text "0001-01-01T00:00:00Z".

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/timefmt.h"

namespace zz::base {

inline constexpr std::string_view kZeroTimeText = "0001-01-01T00:00:00Z";
bool IsZeroTime(const ZonedTime& t);
// The zero time's text for the zero value; otherwise the time in its own
// offset with fractional seconds only when not zero.
std::string FormatZonedOrZero(const ZonedTime& t);
// The zero time's text gives the zero value; otherwise as
// ParseRFC3339Zoned, refusing years this system cannot count (nanoseconds
// since 1970 reach from 1677 to 2262).
Result<ZonedTime> ParseZonedOrZero(std::string_view s);

}  // namespace zz::base
