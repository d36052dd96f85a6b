#include "internal/automation/next_run.h"

#include <cstdlib>
#include <string_view>

#include <date/tz.h>

#include "base/zone.h"

namespace zz::automation {

using std::chrono::days;
using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

namespace {

// The wall-clock reading of that date and time, rolled over as a calendar
// does: month 13 is January of the next year, day 32 or hour 24 the next day.
date::local_seconds reading(int year, int month, int day, int hour, int minute) {
  const date::year_month ym = date::year{year} / date::January + date::months{month - 1};
  return date::local_seconds{date::local_days{ym / 1}} + days{day - 1} + hours{hour} + minutes{minute};
}

date::sys_days localDate(SysTime r, const date::time_zone* zone) {
  const auto local = zone->to_local(std::chrono::time_point_cast<seconds>(r));
  return date::sys_days{date::floor<days>(local).time_since_epoch()};
}

}  // namespace

const date::time_zone* localZone() { return base::LocalZone(); }

SysTime dailySlotAt(int year, int month, int day, int hour, int minute, const date::time_zone* zone) {
  const date::local_seconds requested = reading(year, month, day, hour, minute);
  const date::local_info info = zone->get_info(requested);
  // The zone skipped the reading that day: the first instant of the new
  // offset, whichever side of UTC the zone lies on.
  if (info.result == date::local_info::nonexistent) return info.first.end;
  // A unique reading, or the earlier of two when the clocks went back.
  return date::sys_seconds{requested.time_since_epoch() - info.first.offset};
}

NextRunFunc dailyAt(int hour, int minute, const date::time_zone* zone) {
  return [=](SysTime r) {
    const date::year_month_day today{localDate(r, zone)};
    const int y = int(today.year());
    const int m = int(unsigned(today.month()));
    const int d = int(unsigned(today.day()));
    SysTime slot{};
    for (int i = 0; i <= 2; ++i) {
      slot = dailySlotAt(y, m, d + i, hour, minute, zone);
      if (slot > r) return slot;
    }
    return slot;
  };
}

NextRunFunc weeklyAt(int weekday, int hour, int minute, const date::time_zone* zone) {
  return [=](SysTime r) {
    const date::year_month_day today{localDate(r, zone)};
    const int y = int(today.year());
    const int m = int(unsigned(today.month()));
    const int d = int(unsigned(today.day()));
    SysTime slot{};
    for (int i = 0; i <= 9; ++i) {
      slot = dailySlotAt(y, m, d + i, hour, minute, zone);
      const auto local = zone->to_local(std::chrono::time_point_cast<seconds>(slot));
      const date::weekday wd{date::floor<days>(local)};
      if (int(wd.c_encoding()) == weekday && slot > r) return slot;
    }
    return slot;
  };
}

NextRunFunc everyInterval(Duration interval) {
  const auto step = std::chrono::duration_cast<SysTime::duration>(interval);
  return [step](SysTime r) { return r + step; };
}

}  // namespace zz::automation
