#include "internal/dashboard/times.h"

#include <date/date.h>
#include <fmt/format.h>

namespace zz::dashboard {

namespace {

using namespace std::chrono;

bool digitsAt(std::string_view s, std::size_t& i, std::size_t minN, std::size_t maxN, int& out) {
  std::size_t n = 0;
  int v = 0;
  while (i < s.size() && n < maxN && s[i] >= '0' && s[i] <= '9') v = v * 10 + (s[i++] - '0'), ++n;
  out = v;
  return n >= minN;
}

}  // namespace

std::string formatTime(const ZonedTime& t) {
  const auto local = t.instant + t.offset;
  const auto day = date::floor<date::days>(local);
  if (local == day) return date::format("%F", day);
  std::string out = date::format("%FT%T", date::floor<seconds>(local));
  if (t.offset == seconds(0)) return out + "Z";
  const long off = t.offset.count();
  const long a = off < 0 ? -off : off;
  return out + fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
}

std::string rfc3339(const ZonedTime& t) {
  const auto local = t.instant + t.offset;
  std::string out = date::format("%FT%T", date::floor<seconds>(local));
  const auto frac = duration_cast<nanoseconds>(local - date::floor<seconds>(local)).count();
  if (frac != 0) {
    std::string d = fmt::format("{:09}", frac);
    while (d.back() == '0') d.pop_back();
    out += "." + d;
  }
  if (t.offset == seconds(0)) return out + "Z";
  const long off = t.offset.count();
  const long a = off < 0 ? -off : off;
  return out + fmt::format("{}{:02}:{:02}", off < 0 ? '-' : '+', a / 3600, a / 60 % 60);
}

std::optional<ZonedTime> parseYAMLTimestamp(std::string_view s) {
  std::size_t i = 0;
  int y = 0, mo = 0, d = 0;
  if (!digitsAt(s, i, 4, 4, y) || i >= s.size() || s[i++] != '-' || !digitsAt(s, i, 1, 2, mo) || i >= s.size() ||
      s[i++] != '-' || !digitsAt(s, i, 1, 2, d)) {
    return std::nullopt;
  }
  const date::year_month_day ymd{date::year(y), date::month(static_cast<unsigned>(mo)),
                                 date::day(static_cast<unsigned>(d))};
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
  if (i != s.size()) return std::nullopt;
  t.offset = offset;
  t.instant =
      date::sys_days(ymd) + hours(h) + minutes(mi) + seconds(se) - offset + duration_cast<SysTime::duration>(frac);
  return t;
}

}  // namespace zz::dashboard
