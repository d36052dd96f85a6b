/*
 * Formats and parses zoned times so that the zero value and its fixed text convert into each
 * other, while other times go to the RFC 3339 functions.
 */
#include "base/zoned_time.h"

#include "base/text.h"

namespace zz::base {

bool IsZeroTime(const ZonedTime& t) { return t.time == SysTime{} && t.offsetSeconds == 0; }

std::string FormatZonedOrZero(const ZonedTime& t) {
  if (IsZeroTime(t)) return std::string(kZeroTimeText);
  return FormatRFC3339Zoned(t, Fraction::kNanosTrimmed);
}

Result<ZonedTime> ParseZonedOrZero(std::string_view s) {
  if (s == kZeroTimeText) return ZonedTime{};
  int y = 0;
  for (std::size_t i = 0; i < 4 && i < s.size(); ++i) {
    if (s[i] < '0' || s[i] > '9') return ParseRFC3339Zoned(s);  // worded by the parser
    y = y * 10 + (s[i] - '0');
  }
  // A short text is judged by the digits it has: "20" gives y = 20 and is refused here.
  if (y < 1678 || y > 2261) return Errorf("time {} is out of range", Quote(s));
  return ParseRFC3339Zoned(s);
}

}  // namespace zz::base
