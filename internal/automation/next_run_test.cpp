/*
 * Checks the next-run rules against real time zones, mostly around clock changes. Tables give
 * instants as RFC 3339 text; at turns them into time points, the rule or slot function runs, and
 * utc formats both sides for comparison. The last test changes the TZ variable of the whole
 * process and puts it back at its end.
 */
#include "internal/automation/next_run.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include <date/tz.h>

namespace zz::automation {
namespace {

using namespace std::chrono_literals;

// Text that doesn't parse marks the test as failed and yields the epoch, so the remaining cases
// still run.
SysTime at(std::string_view rfc3339) {
  auto t = ParseRFC3339(rfc3339);
  EXPECT_TRUE(t) << rfc3339;
  return t ? *t : SysTime{};
}

// A time point carries no offset, so expected values may be written in local time and still
// compare equal to the same instant.
std::string utc(SysTime t) { return FormatRFC3339(t); }

TEST(DailySlotAt, WallClockTimesInRealZones) {
  struct Case {
    const char* zone;
    int y, mo, d, h, mi;
    const char* want;
  };
  // Rolling over happens before the zone is consulted: 26:30 on 7 March becomes 02:30 on 8 March,
  // which New York skips, so the result is 03:00.
  const Case cases[] = {
      {"America/New_York", 2026, 3, 10, 2, 0, "2026-03-10T02:00:00-04:00"},
      // Clocks go from 02:00 to 03:00 on 8 March: skipped times give 03:00.
      {"America/New_York", 2026, 3, 8, 2, 30, "2026-03-08T03:00:00-04:00"},
      {"America/New_York", 2026, 3, 8, 2, 0, "2026-03-08T03:00:00-04:00"},
      {"America/New_York", 2026, 3, 8, 3, 0, "2026-03-08T03:00:00-04:00"},
      {"America/New_York", 2026, 3, 8, 1, 59, "2026-03-08T01:59:00-05:00"},
      // 01:30 happens twice on 1 November: the earlier one.
      {"America/New_York", 2026, 11, 1, 1, 30, "2026-11-01T01:30:00-04:00"},
      // Out-of-range values roll over.
      {"America/New_York", 2026, 1, 32, 8, 0, "2026-02-01T08:00:00-05:00"},
      {"America/New_York", 2026, 2, 29, 12, 0, "2026-03-01T12:00:00-05:00"},
      {"America/New_York", 2026, 13, 1, 0, 0, "2027-01-01T00:00:00-05:00"},
      {"America/New_York", 2026, 3, 10, 24, 0, "2026-03-11T00:00:00-04:00"},
      {"America/New_York", 2026, 3, 10, 8, 60, "2026-03-10T09:00:00-04:00"},
      {"America/New_York", 2026, 3, 7, 26, 30, "2026-03-08T03:00:00-04:00"},
      // East of UTC too a skipped time gives the first instant after the skip.
      {"Europe/Berlin", 2026, 3, 29, 2, 30, "2026-03-29T03:00:00+02:00"},
      // A zone that skips midnight, one that moves by half an hour, and UTC.
      {"America/Sao_Paulo", 2018, 11, 4, 0, 0, "2018-11-04T01:00:00-02:00"},
      {"Australia/Lord_Howe", 2026, 10, 4, 2, 15, "2026-10-04T02:30:00+11:00"},
      {"UTC", 2026, 3, 8, 2, 30, "2026-03-08T02:30:00Z"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("{} {}-{}-{} {}:{}", c.zone, c.y, c.mo, c.d, c.h, c.mi));
    const auto* zone = date::locate_zone(c.zone);
    EXPECT_EQ(utc(dailySlotAt(c.y, c.mo, c.d, c.h, c.mi, zone)), utc(at(c.want)));
  }
}

// A slot equal to the reference doesn't count. From 01:30-04:00 on 1 November that day's slot is
// the reference itself, so the next is 2 November, and the second 01:30 an hour later is passed
// over. The interval rule adds elapsed time instead: 01:50 plus 15 minutes crosses the skip and
// reads 03:05.
TEST(NextRunRules, DailyAndWeeklyAreStrictlyLaterSlots) {
  const auto* ny = date::locate_zone("America/New_York");
  struct Case {
    const char* name;
    NextRunFunc rule;
    const char* from;
    const char* want;
  };
  const Case cases[] = {
      {"daily, earlier that day", dailyAt(2, 0, ny), "2026-03-10T01:00:00-04:00", "2026-03-10T02:00:00-04:00"},
      {"daily, exactly at the slot", dailyAt(2, 0, ny), "2026-03-10T02:00:00-04:00", "2026-03-11T02:00:00-04:00"},
      {"daily, late evening", dailyAt(2, 0, ny), "2026-03-10T23:59:59-04:00", "2026-03-11T02:00:00-04:00"},
      {"daily into a skipped hour", dailyAt(2, 30, ny), "2026-03-07T23:00:00-05:00", "2026-03-08T03:00:00-04:00"},
      {"daily from the moved slot", dailyAt(2, 30, ny), "2026-03-08T03:00:00-04:00", "2026-03-09T02:30:00-04:00"},
      {"daily on a repeated hour runs once", dailyAt(1, 30, ny), "2026-11-01T01:30:00-04:00",
       "2026-11-02T01:30:00-05:00"},
      {"weekly, saved on Sunday after the time", weeklyAt(0, 8, 0, ny), "2026-03-01T09:00:00-05:00",
       "2026-03-08T08:00:00-04:00"},
      {"weekly, saved on Sunday before the time", weeklyAt(0, 8, 0, ny), "2026-03-01T07:00:00-05:00",
       "2026-03-01T08:00:00-05:00"},
      {"weekly, midweek", weeklyAt(0, 8, 0, ny), "2026-03-04T12:00:00-05:00", "2026-03-08T08:00:00-04:00"},
      {"weekly, exactly at the slot", weeklyAt(6, 23, 59, ny), "2026-03-07T23:59:00-05:00",
       "2026-03-14T23:59:00-04:00"},
      {"interval", everyInterval(15min), "2026-03-08T01:50:00-05:00", "2026-03-08T03:05:00-04:00"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utc(c.rule(at(c.from))), utc(at(c.want)));
  }
}

TEST(NextRunRules, LocalZoneFollowsTZ) {
  const char* old = std::getenv("TZ");
  // Copied because a later setenv may invalidate the pointer that getenv returned.
  const std::string saved = old ? old : "";
  // Both spellings, with and without the leading colon, must lead to the same zone.
  for (const char* tz : {"America/New_York", ":America/New_York"}) {
    SCOPED_TRACE(tz);
    setenv("TZ", tz, 1);
    ASSERT_EQ(localZone()->name(), "America/New_York");
    EXPECT_EQ(utc(dailyAt(2, 0, localZone())(at("2026-03-10T02:00:00-04:00"))), utc(at("2026-03-11T02:00:00-04:00")));
  }
  setenv("TZ", "No/Such_Zone", 1);
  EXPECT_NE(localZone(), nullptr);  // falls back to the system's zone
  // The pointer is only tested for null here, to tell a variable that was unset from one that was
  // set but empty.
  if (old) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
}

}  // namespace
}  // namespace zz::automation
