/*
 * Writes points in time as text and reads YAML timestamps. The writers add the offset to the
 * instant to get the local clock time, format that, and append the offset by offsetText; the
 * parser goes the other way and subtracts the offset it read.
 */
#include "internal/dashboard/times.h"

#include <date/date.h>
#include <fmt/format.h>

namespace zz::dashboard {

namespace {

using namespace std::chrono;

// Reads up to maxN digits from position i and reports whether there were at least minN. Both i and
// out change even on failure, so a caller must give up then.
bool digitsAt(std::string_view s, std::size_t& i, std::size_t minN, std::size_t maxN, int& out) {
  std::size_t n = 0;
  int v = 0;
  while (i < s.size() && n < maxN && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0'), ++n;
  out = v;
  return n >= minN;
}

// The sign is written apart from the absolute value, so -5400 seconds gives "-01:30"; leftover
// seconds of an offset are cut.
std::string offsetText(seconds offset) {
  if (offset == seconds(0)) return "Z";
  const long off = offset.count();
  const long a = off < 0 ? -off : off;
  return fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
}

}  // namespace

// Rows carry many of these, so they are written without streams.
std::string timeText(const ZonedTime& t) {
  // floor rounds toward the past, also before 1970, where a plain cast would round up to the next
  // second.
  const auto local = date::floor<seconds>(t.instant + t.offset);
  const auto day = date::floor<date::days>(local);
  const date::year_month_day ymd{day};
  const date::hh_mm_ss<seconds> hms{local - day};
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}{}", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count(), offsetText(t.offset));
}

std::string dateText(const ZonedTime& t) {
  const date::year_month_day ymd{date::floor<date::days>(t.instant + t.offset)};
  return fmt::format("{:04}-{:02}-{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::string formatTime(const ZonedTime& t) {
  const auto local = t.instant + t.offset;
  const auto day = date::floor<date::days>(local);
  // The uncut time is compared, so half a second past midnight is written as a full time and not
  // as a date alone.
  if (local == day) return date::format("%F", day);
  return date::format("%FT%T", date::floor<seconds>(local)) + offsetText(t.offset);
}

std::string rfc3339(const ZonedTime& t) {
  const auto local = t.instant + t.offset;
  std::string out = date::format("%FT%T", date::floor<seconds>(local));
  const auto frac = duration_cast<nanoseconds>(local - date::floor<seconds>(local)).count();
  if (frac != 0) {
    // Nine padded digits keep the leading zeros: 50 ms is "050000000" and becomes ".05". The loop
    // ends because frac is not zero.
    std::string d = fmt::format("{:09}", frac);
    while (d.back() == '0') d.pop_back();
    out += "." + d;
  }
  return out + offsetText(t.offset);
}

std::optional<ZonedTime> parseYAMLTimestamp(std::string_view s) {
  std::size_t i = 0;
  int y = 0, mo = 0, d = 0;
  // Each length check stands before its s[i++], so a text that ends early is refused without
  // reading past it.
  if (!digitsAt(s, i, 4, 4, y) || i >= s.size() || s[i++] != '-' || !digitsAt(s, i, 1, 2, mo) || i >= s.size() ||
      s[i++] != '-' || !digitsAt(s, i, 1, 2, d)) {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year(y), date::month(static_cast<unsigned>(mo)),
                                 date::day(static_cast<unsigned>(d))};
  // Refuses days the calendar lacks, such as 2023-02-30.
  if (!ymd.ok()) return std::nullopt;
  ZonedTime t;
  t.instant = date::sys_days(ymd);
  if (i == s.size()) return t;
  if (s[i] == 'T' || s[i] == 't') {
    ++i;
  } else if (s[i] == ' ' || s[i] == '\t') {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  } else {
    return std::nullopt;
  }
  int h = 0, mi = 0, se = 0;
  if (!digitsAt(s, i, 1, 2, h) || i >= s.size() || s[i++] != ':' || !digitsAt(s, i, 1, 2, mi) || i >= s.size() ||
      s[i++] != ':' || !digitsAt(s, i, 1, 2, se) || h > 23 || mi > 59 || se > 59) {
    return std::nullopt;
  }
  nanoseconds frac{0};
  if (i < s.size() && s[i] == '.') {
    ++i;
    long long f = 0;
    int n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      // Digits after the ninth are skipped, not rounded. ".5" gives f = 5 and n = 1, and the loop
      // below scales it to 500000000 nanoseconds.
      if (n < 9) f = f * 10 + (s[i] - '0'), ++n;
      ++i;
    }
    for (; n < 9; ++n) f *= 10;
    frac = nanoseconds(f);
  }
  while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
  seconds offset{0};
  if (i < s.size()) {
    if (s[i] == 'Z' || s[i] == 'z') {
      ++i;
    } else if (s[i] == '+' || s[i] == '-') {
      const bool minus = s[i++] == '-';
      int oh = 0, om = 0;
      // The hour alone is enough, as in "+5"; minutes need the colon and two digits.
      if (!digitsAt(s, i, 1, 2, oh)) return std::nullopt;
      if (i < s.size() && s[i] == ':') {
        ++i;
        if (!digitsAt(s, i, 2, 2, om)) return std::nullopt;
      }
      offset = seconds((oh * 3600 + om * 60) * (minus ? -1 : 1));
    } else {
      return std::nullopt;
    }
  }
  // Anything left over refuses the whole text, for example the "30" of "+0530".
  if (i != s.size()) return std::nullopt;
  t.offset = offset;
  // The clock time minus its offset is the instant: 10:00 at +02:00 is 08:00 UTC.
  t.instant =
      date::sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) - offset + duration_cast<SysTime::duration>(frac);
  return t;
}

}  // namespace zz::dashboard
