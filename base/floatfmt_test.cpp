/*
 * Compares FormatG and FormatPlain on the same values, with rows around the points where FormatG
 * changes notation, 0.0001 and 1e6, and rows for negative zero, NaN and the infinities.
 */
#include "base/floatfmt.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace zz::base {
namespace {

TEST(FloatFormat, GoForms) {
  struct Case {
    double v;
    const char* g;
    const char* plain;
  };
  const double inf = std::numeric_limits<double>::infinity();
  const Case cases[] = {
      {24, "24", "24"},
      {1440, "1440", "1440"},
      {500000, "500000", "500000"},
      {999999, "999999", "999999"},
      {1e6, "1e+06", "1000000"},
      {1234567, "1.234567e+06", "1234567"},
      {-1e12, "-1e+12", "-1000000000000"},
      {1e-5, "1e-05", "0.00001"},
      {0.0001, "0.0001", "0.0001"},
      {1.5e-7, "1.5e-07", "0.00000015"},
      {1e21, "1e+21", "1000000000000000000000"},
      {1.25e25, "1.25e+25", "12500000000000000000000000"},
      {1e100, "1e+100", nullptr},
      {2.5, "2.5", "2.5"},
      {0.1 + 0.2, "0.30000000000000004", "0.30000000000000004"},
      {412.5, "412.5", "412.5"},
      {0, "0", "0"},
      {-0.0, "-0", "-0"},
      {std::nan(""), "NaN", "NaN"},
      {inf, "+Inf", "+Inf"},
      {-inf, "-Inf", "-Inf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.g);
    EXPECT_EQ(FormatG(c.v), c.g);
    // A null plain text skips this check; the 1e100 row uses it, as its 101 characters are built
    // and compared after the loop.
    if (c.plain) {
      EXPECT_EQ(FormatPlain(c.v), c.plain);
    }
  }
  // The single digit 1 with decimal exponent 100 is padded with 100 zeros.
  EXPECT_EQ(FormatPlain(1e100), "1" + std::string(100, '0'));
}

}  // namespace
}  // namespace zz::base
