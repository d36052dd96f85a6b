#include "base/timefmt.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

using namespace std::chrono;

TEST(TimeFmt, FormatsUtcAndLocal) {
  zz::SysTime t = sys_days(year(2026) / 3 / 2) + hours(8) + minutes(15) + seconds(4) + microseconds(512999);
  EXPECT_EQ(zz::FormatRFC3339(t), "2026-03-02T08:15:04Z");
  EXPECT_EQ(zz::FormatRFC3339(t, false, zz::base::Fraction::kMillis), "2026-03-02T08:15:04.512Z");
  EXPECT_EQ(zz::FormatRFC3339(t, false, zz::base::Fraction::kNanosTrimmed), "2026-03-02T08:15:04.512999Z");

  const char* old = std::getenv("TZ");
  std::string saved = old ? old : "";
  setenv("TZ", "Europe/Berlin", 1);
  tzset();
  EXPECT_EQ(zz::FormatRFC3339(t, true, zz::base::Fraction::kMillis), "2026-03-02T09:15:04.512+01:00");
  setenv("TZ", "America/St_Johns", 1);
  tzset();
  EXPECT_EQ(zz::FormatRFC3339(t, true), "2026-03-02T04:45:04-03:30");
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(zz::FormatRFC3339(t, true), "2026-03-02T08:15:04Z");
  if (old) setenv("TZ", saved.c_str(), 1);
  else unsetenv("TZ");
  tzset();
}

TEST(TimeFmt, ParsesAndRejects) {
  zz::SysTime want = sys_days(year(2026) / 3 / 2) + hours(8) + minutes(15) + seconds(4);
  for (const char* s : {"2026-03-02T08:15:04Z", "2026-03-02T09:15:04+01:00", "2026-03-02t02:45:04-05:30",
                        "2026-03-02T08:15:04.000000000Z"}) {
    auto r = zz::ParseRFC3339(s);
    ASSERT_TRUE(r) << s;
    EXPECT_EQ(*r, want) << s;
  }
  auto frac = zz::ParseRFC3339("2026-03-02T08:15:04.5Z");
  ASSERT_TRUE(frac);
  EXPECT_EQ(*frac - want, milliseconds(500));
  for (const char* s : {"", "2026-03-02", "2026-03-02T08:15:04", "2026-02-30T00:00:00Z", "2026-03-02T24:00:00Z",
                        "2026-03-02T08:15:04.Z", "2026-03-02T08:15:04+0100", "2026-03-02T08:15:04Zjunk"}) {
    EXPECT_FALSE(zz::ParseRFC3339(s)) << s;
  }
  auto round =
      zz::ParseRFC3339(zz::FormatRFC3339(want + nanoseconds(123456789), false, zz::base::Fraction::kNanosTrimmed));
  ASSERT_TRUE(round);
  EXPECT_EQ(*round, want + nanoseconds(123456789));
}

TEST(TimeFmt, ZonedTimesKeepTheirOffset) {
  for (const char* s : {"2026-03-02T09:15:04+01:00", "2026-03-02T02:45:04-05:30", "2026-03-02T08:15:04Z"}) {
    auto z = zz::base::ParseRFC3339Zoned(s);
    ASSERT_TRUE(z) << s;
    EXPECT_EQ(z->time, sys_days(year(2026) / 3 / 2) + hours(8) + minutes(15) + seconds(4)) << s;
    EXPECT_EQ(zz::base::FormatRFC3339Zoned(*z), s);
  }
  auto z = zz::base::ParseRFC3339Zoned("2026-03-02T09:15:04.75+01:00");
  ASSERT_TRUE(z);
  EXPECT_EQ(z->offsetSeconds, 3600);
  EXPECT_EQ(zz::base::FormatRFC3339Zoned(*z), "2026-03-02T09:15:04+01:00");
}

TEST(TimeFmt, HTTPDates) {
  zz::SysTime want = sys_days(year(1994) / 11 / 6) + hours(8) + minutes(49) + seconds(37);
  for (const char* s : {"Sun, 06 Nov 1994 08:49:37 GMT", "Sunday, 06-Nov-94 08:49:37 GMT", "Sun Nov  6 08:49:37 1994",
                        "Sun Nov 06 08:49:37 1994"}) {
    auto r = zz::ParseHTTPDate(s);
    ASSERT_TRUE(r) << s;
    EXPECT_EQ(*r, want) << s;
  }
  // A two-digit year close ahead stays in this century.
  auto soon = zz::ParseHTTPDate("Monday, 01-Jan-35 00:00:00 GMT");
  ASSERT_TRUE(soon);
  EXPECT_EQ(*soon, zz::SysTime(sys_days(year(2035) / 1 / 1)));
  for (const char* s :
       {"", "0", "-1", "10.5", "Sun", "Sun, 06 Nov 1994 08:49:37 UTC", "Sun, 6 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 94 08:49:37 GMT", "Sun, 06 nov 1994 08:49:37 GMT", "Sun, 31 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 24:00:00 GMT", "Sun, 06 Nov 1994 08:49:37 GMT ", "Sun,  06 Nov 1994 08:49:37 GMT",
        "Sun, 06 Nov 1994 08:49:37 +0000", "Sun Nov 6 08:49:37 1994", "Sun Nov  6 08:49:37 94",
        "Sunday, 06-Nov-1994 08:49:37 GMT", "Sonday, 06-Nov-94 08:49:37 GMT", "1994-11-06T08:49:37Z"}) {
    EXPECT_FALSE(zz::ParseHTTPDate(s)) << s;
  }
}

TEST(TimeFmt, DurationsAsGoPrintsThem) {
  const std::pair<nanoseconds, std::string> cases[] = {
      {0ns, "0s"},
      {7ns, "7ns"},
      {1500ns, "1.5\u00b5s"},
      {250ms, "250ms"},
      {1500us, "1.5ms"},
      {1s, "1s"},
      {1500ms, "1.5s"},
      {3min, "3m0s"},
      {180s, "3m0s"},
      {1h, "1h0m0s"},
      {26h + 3min + 500ms, "26h3m0.5s"},
      {-90s, "-1m30s"},
      {59s + 999999999ns, "59.999999999s"},
  };
  for (const auto& [d, want] : cases) EXPECT_EQ(zz::FormatDuration(d), want);
}
