/*
 * Runs ParseDuration over a table of accepted and refused texts, comparing the nanosecond count of
 * those accepted, then pins the exact wording of its three kinds of refusal.
 */
#include "base/duration.h"

#include <gtest/gtest.h>

namespace zz::base {
namespace {

using std::chrono::nanoseconds;

TEST(Duration, AcceptedAndRefused) {
  struct Case {
    const char* text;
    bool ok;
    long long ns;
  };
  // One second in nanoseconds, so that expected values read in seconds: "1h30m" is 5400 * s.
  const long long s = 1000000000LL;
  const Case cases[] = {
      {"90s", true, 90 * s},
      {"1h30m", true, 5400 * s},
      {"1.5h", true, 5400 * s},
      {"-28800s", true, -28800 * s},
      {"+5m", true, 300 * s},
      {"300µs", true, 300000},         // U+00B5
      {"300\xCE\xBCs", true, 300000},  // U+03BC
      {"300us", true, 300000},
      {"1.000000001s", true, s + 1},
      {".5s", true, s / 2},
      {"5.s", true, 5 * s},
      {"2h45m30.5s", true, (2 * 3600 + 45 * 60 + 30) * s + s / 2},
      {"0", true, 0},
      {"-0", true, 0},
      {"0s", true, 0},
      {"9223372036854775807ns", true, 9223372036854775807LL},
      {"-9223372036854775808ns", true, INT64_MIN},
      {"60", false, 0},
      {"5x", false, 0},
      {"", false, 0},
      {"-", false, 0},
      {".s", false, 0},
      {"1h 30m", false, 0},
      {"s", false, 0},
      {"9999999999999h", false, 0},
      {"9223372036854775808ns", false, 0},
      {"99999999999999999999s", false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto d = ParseDuration(c.text);
    // Ends the test on a mismatch, since d->count() below needs a value; the parser's message is
    // printed when a text was refused unexpectedly.
    ASSERT_EQ(d.has_value(), c.ok) << (d ? "" : d.error().Message());
    if (c.ok) {
      EXPECT_EQ(d->count(), c.ns);
    }
  }
  // Messages quote the whole input, and an unknown unit is quoted on its own as well.
  EXPECT_EQ(ParseDuration("60").error().Message(), "missing unit in duration \"60\"");
  EXPECT_EQ(ParseDuration("5x").error().Message(), "unknown unit \"x\" in duration \"5x\"");
  EXPECT_EQ(ParseDuration("").error().Message(), "invalid duration \"\"");
}

}  // namespace
}  // namespace zz::base
