#include "base/timefmt.h"

#include <ctime>

#include <fmt/format.h>

#include "base/text.h"

namespace zz::base {

using namespace std::chrono;

long LocalOffsetSeconds(SysTime t) {
  std::time_t tt = system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return tm.tm_gmtoff;
}

std::string FormatRFC3339(SysTime t, bool local, Fraction f) {
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  long long secs = ns / 1000000000;
  long long frac = ns % 1000000000;
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  long off = local ? LocalOffsetSeconds(SysTime(seconds(secs))) : 0;
  auto dp = sys_days(floor<days>(sys_seconds(seconds(secs + off))));
  year_month_day ymd(dp);
  long long sod = (secs + off) - duration_cast<seconds>(dp.time_since_epoch()).count();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), sod / 3600,
                                (sod / 60) % 60, sod % 60);
  if (f == Fraction::kMillis) {
    out += fmt::format(".{:03}", frac / 1000000);
  } else if (f == Fraction::kNanosTrimmed && frac != 0) {
    std::string d = fmt::format("{:09}", frac);
    while (!d.empty() && d.back() == '0') d.pop_back();
    out += "." + d;
  }
  if (off == 0) {
    out += "Z";
    return out;
  }
  char sign = off < 0 ? '-' : '+';
  long a = off < 0 ? -off : off;
  out += fmt::format("{}{:02}:{:02}", sign, a / 3600, (a / 60) % 60);
  return out;
}

Result<SysTime> ParseRFC3339(std::string_view s) {
  auto bad = [&] { return Errorf("invalid RFC 3339 time {}", Quote(s)); };
  auto num = [&](std::size_t pos, std::size_t n, int& out) {
    if (pos + n > s.size()) return false;
    int v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      char c = s[pos + i];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    return true;
  };
  int Y, M, D, h, m, sec;
  if (!num(0, 4, Y) || s.size() < 20 || s[4] != '-' || !num(5, 2, M) || s[7] != '-' || !num(8, 2, D) ||
      (s[10] != 'T' && s[10] != 't') || !num(11, 2, h) || s[13] != ':' || !num(14, 2, m) || s[16] != ':' ||
      !num(17, 2, sec)) {
    return bad();
  }
  std::size_t i = 19;
  long long frac = 0;
  if (i < s.size() && s[i] == '.') {
    ++i;
    int digits = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      if (digits < 9) {
        frac = frac * 10 + (s[i] - '0');
        ++digits;
      }
      ++i;
    }
    if (digits == 0) return bad();
    for (int k = digits; k < 9; ++k) frac *= 10;
  }
  long off = 0;
  if (i < s.size() && (s[i] == 'Z' || s[i] == 'z')) {
    ++i;
  } else if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    int oh, om;
    if (!num(i + 1, 2, oh) || i + 3 >= s.size() || s[i + 3] != ':' || !num(i + 4, 2, om)) {
      return bad();
    }
    off = (oh * 3600L + om * 60L) * (s[i] == '-' ? -1 : 1);
    i += 6;
  } else {
    return bad();
  }
  if (i != s.size()) return bad();
  year_month_day ymd{year(Y), month(static_cast<unsigned>(M)), day(static_cast<unsigned>(D))};
  if (!ymd.ok() || h > 23 || m > 59 || sec > 60) return bad();
  auto t = sys_days(ymd) + hours(h) + minutes(m) + seconds(sec) - seconds(off);
  return SysTime(duration_cast<system_clock::duration>(t.time_since_epoch() + nanoseconds(frac)));
}

}  // namespace zz::base
