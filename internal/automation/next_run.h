#pragma once
// Next-run rules for scheduled jobs: daily and weekly at a wall-clock time in
// a time zone, and fixed intervals. Each rule is built with its parameters
// and then applied to a reference point in time.

#include <functional>

#include "base/timefmt.h"
#include "internal/automation/clock.h"

namespace date {
class time_zone;
}

namespace zz::automation {

using NextRunFunc = std::function<SysTime(SysTime)>;

// The process's local zone: the one TZ names when it is set and known,
// otherwise the system's.
const date::time_zone* localZone();

// The point in time of that date and wall-clock time (seconds 0) in the
// zone. Out-of-range months, days, hours and minutes roll over into the next
// year, month, day or hour. A wall-clock time the zone skips that day gives
// the first instant after the skip (02:30 on a night whose clocks jump from
// 02:00 to 03:00 gives 03:00); an ambiguous one gives the earlier instant.
SysTime dailySlotAt(int year, int month, int day, int hour, int minute, const date::time_zone* zone);

// The first slot at hour:minute strictly later than the reference.
NextRunFunc dailyAt(int hour, int minute, const date::time_zone* zone);
// The first slot at hour:minute on the weekday (0 Sunday to 6 Saturday)
// strictly later than the reference.
NextRunFunc weeklyAt(int weekday, int hour, int minute, const date::time_zone* zone);
// The reference plus the interval.
NextRunFunc everyInterval(Duration interval);

}  // namespace zz::automation
