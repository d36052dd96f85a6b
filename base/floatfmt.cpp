#include "base/floatfmt.h"

#include <charconv>
#include <cmath>
#include <string_view>

namespace zz::base {

namespace {

// The shortest round-trip digits of a finite value, without leading or
// trailing zeros, and the decimal exponent of the first digit.
struct Digits {
  bool negative = false;
  std::string digits;  // "0" for zero
  int exponent = 0;    // value = 0.d1d2d3... * 10^(exponent + 1)
};

Digits shortestDigits(double v) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view s(buf, static_cast<std::size_t>(res.ptr - buf));
  Digits d;
  if (!s.empty() && s.front() == '-') {
    d.negative = true;
    s.remove_prefix(1);
  }
  const std::size_t e = s.find('e');
  for (char c : s.substr(0, e)) {
    if (c != '.') d.digits += c;
  }
  std::from_chars(s.data() + e + (s[e + 1] == '+' ? 2 : 1), s.data() + s.size(), d.exponent);
  while (d.digits.size() > 1 && d.digits.back() == '0') d.digits.pop_back();
  return d;
}

std::string special(double v) {
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-Inf" : "+Inf";
}

std::string fixedForm(const Digits& d) {
  std::string out = d.negative ? "-" : "";
  const int n = static_cast<int>(d.digits.size());
  if (d.exponent < 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-d.exponent - 1), '0');
    out += d.digits;
    return out;
  }
  if (d.exponent + 1 >= n) {
    out += d.digits;
    out.append(static_cast<std::size_t>(d.exponent + 1 - n), '0');
    return out;
  }
  out.append(d.digits, 0, static_cast<std::size_t>(d.exponent + 1));
  out += '.';
  out.append(d.digits, static_cast<std::size_t>(d.exponent + 1));
  return out;
}

}  // namespace

std::string FormatG(double v) {
  if (!std::isfinite(v)) return special(v);
  // Plain notation exactly when the shortest digits' exponent is -4 to 5.
  // 1e6 is a double, so no value below it has shortest digits of 1e+06;
  // the literal 1e-4 is the double whose shortest digits are 0.0001.
  const double a = std::fabs(v);
  const bool plain = a == 0 || (a >= 1e-4 && a < 1e6);
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v, plain ? std::chars_format::fixed : std::chars_format::scientific);
  // The C exponent form is Go's: a sign and at least two exponent digits.
  return std::string(buf, res.ptr);
}

std::string FormatPlain(double v) {
  if (!std::isfinite(v)) return special(v);
  return fixedForm(shortestDigits(v));
}

}  // namespace zz::base
