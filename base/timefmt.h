#pragma once
// RFC 3339 text for std::chrono time points.

#include <chrono>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zz::base {

using SysTime = std::chrono::system_clock::time_point;

enum class Fraction { kNone, kMillis, kNanosTrimmed };

// "2026-03-02T09:15:04.512+01:00" in local time, or with "Z" in UTC.
// Fractions are cut, not rounded. kNanosTrimmed writes up to nine digits
// without trailing zeros (Go's RFC3339Nano).
std::string FormatRFC3339(SysTime t, bool local = false, Fraction f = Fraction::kNone);
// Accepts "Z" or a ±hh:mm offset and an optional fraction of up to nine digits.
Result<SysTime> ParseRFC3339(std::string_view s);

// A point in time with the UTC offset it was written with.
struct ZonedTime {
  SysTime time;
  long offsetSeconds = 0;  // east of UTC
};
// As ParseRFC3339, keeping the offset.
Result<ZonedTime> ParseRFC3339Zoned(std::string_view s);
// The time written in its own offset ("Z" for none).
std::string FormatRFC3339Zoned(const ZonedTime& t, Fraction f = Fraction::kNone);
// An HTTP date in any of RFC 9110's three forms, nothing looser:
//   IMF-fixdate  "Sun, 06 Nov 1994 08:49:37 GMT"
//   RFC 850      "Sunday, 06-Nov-94 08:49:37 GMT" (a two-digit year more than
//                50 years ahead is taken from the century before)
//   asctime      "Sun Nov  6 08:49:37 1994"
Result<SysTime> ParseHTTPDate(std::string_view s);
// A duration as Go prints it: "3m0s", "1h0m0.5s", "1.5s", "250ms", "42µs",
// "7ns", "0s"; a negative one with a leading "-".
std::string FormatDuration(std::chrono::nanoseconds d);

// The local zone's offset from UTC at t, in seconds.
long LocalOffsetSeconds(SysTime t);

}  // namespace zz::base

namespace zz {
using base::FormatDuration;
using base::FormatRFC3339;
using base::ParseHTTPDate;
using base::ParseRFC3339;
using base::SysTime;
using base::ZonedTime;
}  // namespace zz
