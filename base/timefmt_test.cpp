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
