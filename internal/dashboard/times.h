#pragma once
// Points in time as dashboards read and write them: an instant with the
// fixed offset it was written in.

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

#include "base/timefmt.h"

namespace zz::dashboard {

struct ZonedTime {
  SysTime instant;
  std::chrono::seconds offset{0};  // east of UTC
};

// The date alone (YYYY-MM-DD) when the time is exactly midnight in its own
// offset, else RFC 3339 with whole seconds and "Z" or a ±hh:mm offset.
std::string formatTime(const ZonedTime& t);

// RFC 3339 with the time's own offset and the fraction without trailing
// zeros, as records carry times in JSON.
std::string rfc3339(const ZonedTime& t);

// RFC 3339 with whole seconds (the fraction cut) in the time's own offset:
// the time text of rows.
std::string timeText(const ZonedTime& t);
// YYYY-MM-DD of the time in its own offset: the date text of rows.
std::string dateText(const ZonedTime& t);

// A YAML timestamp: YYYY-M-D, optionally followed by "T", "t" or blanks and
// H:M:S with an optional fraction and an optional zone (Z or ±H[:MM]);
// without a zone the time is UTC.
std::optional<ZonedTime> parseYAMLTimestamp(std::string_view text);

}  // namespace zz::dashboard
