/*
 * Converts time points and durations to text, and date text back to time points. Both RFC 3339
 * writers share formatWithOffset and differ in where the offset comes from; ParseRFC3339 is
 * ParseRFC3339Zoned with the offset dropped. ParseHTTPDate picks one of three grammars and runs a
 * DateScan cursor over the text. The parsers check the shape first, then the calendar and clock
 * ranges, and report bad input as an error that quotes it.
 */
#include "base/timefmt.h"

#include <optional>

#include <ctime>

#include <fmt/format.h>

#include "base/text.h"

namespace zz::base {

using namespace std::chrono;

long LocalOffsetSeconds(SysTime t) {
  std::time_t tt = system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  // This is the offset in force at t, daylight saving included.
  return tm.tm_gmtoff;
}

namespace {

// The text of t written with the offset `off` (or the local one's at t).
std::string formatWithOffset(SysTime t, std::optional<long> fixedOffset, bool local, Fraction f) {
  auto ns = duration_cast<nanoseconds>(t.time_since_epoch()).count();
  long long secs = ns / 1000000000;
  long long frac = ns % 1000000000;
  // Division truncates toward zero, so a time before 1970 can leave a negative remainder: -1 ns
  // gives 0 s and -1 ns, turned here into -1 s and 999999999 ns.
  if (frac < 0) {
    frac += 1000000000;
    secs -= 1;
  }
  long off = fixedOffset ? *fixedOffset : local ? LocalOffsetSeconds(SysTime(seconds(secs))) : 0;
  // Shifts the seconds by the offset, then reads the calendar as if in UTC. floor keeps the day
  // right before 1970: second 0 at offset -3600 falls on day -1, with 82800 as second of the day,
  // so 23:00.
  auto dp = sys_days(floor<days>(sys_seconds(seconds(secs + off))));
  year_month_day ymd(dp);
  long long sod = (secs + off) - duration_cast<seconds>(dp.time_since_epoch()).count();
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), sod / 3600,
                                (sod / 60) % 60, sod % 60);
  if (f == Fraction::kMillis) {
    out += fmt::format(".{:03}", frac / 1000000);
  } else if (f == Fraction::kNanosTrimmed && frac != 0) {
    // Padding to nine digits keeps the place value: 1500 ns is 000001500, written as .0000015.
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

}  // namespace

std::string FormatRFC3339(SysTime t, bool local, Fraction f) { return formatWithOffset(t, std::nullopt, local, f); }

std::string FormatRFC3339Zoned(const ZonedTime& t, Fraction f) {
  return formatWithOffset(t.time, t.offsetSeconds, false, f);
}

Result<SysTime> ParseRFC3339(std::string_view s) {
  auto z = TRY(ParseRFC3339Zoned(s));
  return z.time;
}

Result<ZonedTime> ParseRFC3339Zoned(std::string_view s) {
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
  // The length test guards the fixed indexes that follow it; 20 is the 19 characters of date and
  // time plus at least a "Z".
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
    // Scales the digits to nanoseconds: .5 is read as 5 and multiplied by ten eight times.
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
  // Second 60 is let through, as in a leap second, and rolls over in the sum below: 23:59:60
  // becomes 00:00:00 of the next day.
  if (!ymd.ok() || h > 23 || m > 59 || sec > 60) return bad();
  // The fields are local to the written offset, so it is subtracted: 09:15+01:00 is 08:15 UTC.
  auto t = sys_days(ymd) + hours(h) + minutes(m) + seconds(sec) - seconds(off);
  return ZonedTime{SysTime(duration_cast<system_clock::duration>(t.time_since_epoch() + nanoseconds(frac))), off};
}

namespace {

constexpr std::string_view kShortDays[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
constexpr std::string_view kLongDays[] = {"Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday", "Sunday"};
constexpr std::string_view kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// A cursor over the text that consumes exact pieces.
struct DateScan {
  std::string_view s;
  // lit, digits and oneOf move i only on a full match, so it never passes the end of s, where
  // substr would throw.
  std::size_t i = 0;
  bool lit(std::string_view w) {
    if (s.substr(i, w.size()) != w) return false;
    i += w.size();
    return true;
  }
  bool digits(std::size_t n, int& out) {
    if (i + n > s.size()) return false;
    int v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      char c = s[i + k];
      if (c < '0' || c > '9') return false;
      v = v * 10 + (c - '0');
    }
    out = v;
    i += n;
    return true;
  }
  template <std::size_t N>
  bool oneOf(const std::string_view (&words)[N], int* index = nullptr) {
    for (std::size_t k = 0; k < N; ++k) {
      if (s.substr(i, words[k].size()) == words[k]) {
        i += words[k].size();
        if (index) *index = static_cast<int>(k);
        return true;
      }
    }
    return false;
  }
  bool time(int& h, int& m, int& sec) { return digits(2, h) && lit(":") && digits(2, m) && lit(":") && digits(2, sec); }
  bool done() const { return i == s.size(); }
};

}  // namespace

Result<SysTime> ParseHTTPDate(std::string_view s) {
  auto bad = [&] { return Errorf("invalid HTTP date {}", Quote(s)); };
  int Y = 0, M = 0, D = 0, h = 0, m = 0, sec = 0;
  DateScan p{s};
  bool ok = false;
  // The fourth character tells the forms apart: "Sun,", "Sun " or a longer day name.
  if (s.size() > 3 && s[3] == ',') {  // IMF-fixdate
    ok = p.oneOf(kShortDays) && p.lit(", ") && p.digits(2, D) && p.lit(" ") && p.oneOf(kMonths, &M) && p.lit(" ") &&
         p.digits(4, Y) && p.lit(" ") && p.time(h, m, sec) && p.lit(" GMT") && p.done();
  } else if (s.size() > 3 && s[3] == ' ') {  // asctime
    ok = p.oneOf(kShortDays) && p.lit(" ") && p.oneOf(kMonths, &M) && p.lit(" ");
    if (ok) {
      // asctime pads a one-digit day with a blank, so a second blank means that one digit follows:
      // "Nov  6" against "Nov 16".
      if (p.lit(" ")) {
        ok = p.digits(1, D);
      } else {
        ok = p.digits(2, D);
      }
    }
    ok = ok && p.lit(" ") && p.time(h, m, sec) && p.lit(" ") && p.digits(4, Y) && p.done();
  } else {  // RFC 850
    int yy = 0;
    ok = p.oneOf(kLongDays) && p.lit(", ") && p.digits(2, D) && p.lit("-") && p.oneOf(kMonths, &M) && p.lit("-") &&
         p.digits(2, yy) && p.lit(" ") && p.time(h, m, sec) && p.lit(" GMT") && p.done();
    if (ok) {
      int now = static_cast<int>(year_month_day(floor<days>(system_clock::now())).year());
      // With 2026 as the current year, 94 gives 2094, which is past 2076 and becomes 1994, while
      // 76 stays 2076.
      Y = now / 100 * 100 + yy;
      if (Y > now + 50) Y -= 100;
    }
  }
  if (!ok) return bad();
  // oneOf gives a zero-based month, hence the added 1.
  year_month_day ymd{year(Y), month(static_cast<unsigned>(M + 1)), day(static_cast<unsigned>(D))};
  if (!ymd.ok() || h > 23 || m > 59 || sec > 60) return bad();
  auto t = sys_days(ymd) + hours(h) + minutes(m) + seconds(sec);
  return SysTime(duration_cast<system_clock::duration>(t.time_since_epoch()));
}

namespace {

// v / 10^prec with the fraction's trailing zeros (and a bare ".") dropped.
std::string decimalFraction(std::uint64_t v, int prec) {
  std::uint64_t scale = 1;
  for (int i = 0; i < prec; ++i) scale *= 10;
  std::string out = std::to_string(v / scale);
  std::string frac = std::to_string(v % scale);
  // Pads the remainder back to prec digits: 1050 with prec 3 splits into 1 and 50, padded to 050,
  // so the result is 1.05 and not 1.5. prec must be at least 1, or the subtraction wraps.
  frac.insert(0, static_cast<std::size_t>(prec) - frac.size(), '0');
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (!frac.empty()) out += "." + frac;
  return out;
}

}  // namespace

std::string FormatDuration(std::chrono::nanoseconds d) {
  std::int64_t n = d.count();
  std::string sign = n < 0 ? "-" : "";
  // Negating as unsigned gives the magnitude even of the smallest int64, which has no positive
  // counterpart.
  std::uint64_t u = n < 0 ? 0 - static_cast<std::uint64_t>(n) : static_cast<std::uint64_t>(n);
  constexpr std::uint64_t kSecond = 1000000000, kMinute = 60 * kSecond;
  if (u == 0) return "0s";
  if (u < 1000) return sign + std::to_string(u) + "ns";
  if (u < 1000000) return sign + decimalFraction(u, 3) + "\u00b5s";
  if (u < kSecond) return sign + decimalFraction(u, 6) + "ms";
  // Built from the right: 3600.5 s starts as "0.5s", its 60 whole minutes put "0m" in front, then
  // "1h", which gives "1h0m0.5s".
  std::string out = decimalFraction(u % kMinute, 9) + "s";
  std::uint64_t minutes = u / kMinute;
  if (minutes > 0) {
    out = std::to_string(minutes % 60) + "m" + out;
    if (minutes >= 60) out = std::to_string(minutes / 60) + "h" + out;
  }
  return sign + out;
}

}  // namespace zz::base
