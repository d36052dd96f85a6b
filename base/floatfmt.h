#pragma once
// The text forms of 64-bit floats that messages and stored records use,
// both built from the shortest decimal digits that read back to the same
// value.

#include <string>

namespace zz::base {

// Go's %g: plain notation for exponents from -4 to 5, otherwise exponent
// form with a sign and at least two exponent digits (24, 0.0001, 1e-05,
// 1e+06, 1.234567e+06). NaN and infinities read "NaN", "+Inf" and "-Inf".
std::string FormatG(double v);

// The shortest digits in plain notation without an exponent, whatever the
// magnitude (1e21 reads "1000000000000000000000", 1e-7 "0.0000001").
std::string FormatPlain(double v);

}  // namespace zz::base

namespace zz {
using base::FormatG;
using base::FormatPlain;
}  // namespace zz
