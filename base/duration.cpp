/*
 * Turns a text such as "1h30m" into a signed count of nanoseconds. The text is eaten from the
 * left: after the sign, each round of the loop takes whole digits, an optional fraction and a
 * unit, and adds their product to a running total. That total is an unsigned magnitude, and the
 * sign is applied only at the end, because the negative range reaches one further than the
 * positive. The digit readers shorten the view they are given, so the caller tells from its length
 * whether any digits were there.
 */
#include "base/duration.h"

#include <cstdint>
#include <optional>
#include <string>

#include "base/text.h"

namespace zz::base {

namespace {

constexpr std::uint64_t kLimit = std::uint64_t{1} << 63;  // one past the largest duration

bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<std::uint64_t> unitNanos(std::string_view u) {
  if (u == "ns") return 1;
  if (u == "us" || u == "\xC2\xB5s" || u == "\xCE\xBCs") return 1000;  // U+00B5, U+03BC
  if (u == "ms") return 1000000;
  if (u == "s") return 1000000000ULL;
  if (u == "m") return 60000000000ULL;
  if (u == "h") return 3600000000000ULL;
  return std::nullopt;
}

// The digits at the front of s; false on overflow.
bool leadingInt(std::string_view& s, std::uint64_t& x) {
  std::size_t i = 0;
  x = 0;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    // Tested before multiplying so that the product cannot wrap: the largest x let through,
    // 922337203685477580, gives at most 9223372036854775809, which fits in 64 bits and is caught
    // by the check below.
    if (x > kLimit / 10) return false;
    x = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (x > kLimit) return false;
  }
  s.remove_prefix(i);
  return true;
}

// The digits of a fraction; digits past what 63 bits hold are read and
// dropped, as they cannot change the result.
void leadingFraction(std::string_view& s, std::uint64_t& x, double& scale) {
  std::size_t i = 0;
  x = 0;
  scale = 1;
  bool overflow = false;
  for (; i < s.size() && isDigit(s[i]); ++i) {
    if (overflow) continue;
    if (x > (kLimit - 1) / 10) {
      overflow = true;
      continue;
    }
    const std::uint64_t y = x * 10 + static_cast<std::uint64_t>(s[i] - '0');
    if (y > kLimit) {
      overflow = true;
      continue;
    }
    x = y;
    // Grows only with digits that are kept, so x / scale stays the fraction: ".25" leaves x = 25
    // and scale = 100.
    scale *= 10;
  }
  s.remove_prefix(i);
}

}  // namespace

Result<std::chrono::nanoseconds> ParseDuration(std::string_view text) {
  const auto invalid = [&] { return Errorf("invalid duration {}", Quote(text)); };
  std::string_view s = text;
  bool negative = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Comes after the sign is removed, so "-0" and "+0" pass as well; "00" still needs a unit.
  if (s == "0") return std::chrono::nanoseconds(0);
  if (s.empty()) return invalid();
  std::uint64_t total = 0;
  while (!s.empty()) {
    if (!(s[0] == '.' || isDigit(s[0]))) return invalid();
    const std::size_t before = s.size();
    std::uint64_t v = 0;
    if (!leadingInt(s, v)) return invalid();
    const bool pre = s.size() != before;
    std::uint64_t f = 0;
    double scale = 1;
    bool post = false;
    if (!s.empty() && s[0] == '.') {
      s.remove_prefix(1);
      const std::size_t at = s.size();
      leadingFraction(s, f, scale);
      post = s.size() != at;
    }
    if (!pre && !post) return invalid();
    // The unit runs up to the next digit or dot, so in "1h 30m" it is "h " with the space, which
    // is unknown.
    std::size_t i = 0;
    while (i < s.size() && s[i] != '.' && !isDigit(s[i])) ++i;
    if (i == 0) return Errorf("missing unit in duration {}", Quote(text));
    const std::string_view u = s.substr(0, i);
    s.remove_prefix(i);
    const auto unit = unitNanos(u);
    if (!unit) return Errorf("unknown unit {} in duration {}", Quote(u), Quote(text));
    if (v > kLimit / *unit) return invalid();
    v *= *unit;
    // For "1.5h", v is 3600000000000 here and 5 / 10 of the unit adds 1800000000000.
    if (f > 0) {
      // A double carries a fraction of the largest unit to the nanosecond.
      v += static_cast<std::uint64_t>(static_cast<double>(f) * (static_cast<double>(*unit) / scale));
      if (v > kLimit) return invalid();
    }
    total += v;
    if (total > kLimit) return invalid();
  }
  if (negative) {
    // The magnitude 2^63 has no positive int64_t to negate, so it is mapped to INT64_MIN directly.
    return std::chrono::nanoseconds(total == kLimit ? INT64_MIN : -static_cast<std::int64_t>(total));
  }
  if (total > kLimit - 1) return invalid();
  return std::chrono::nanoseconds(static_cast<std::int64_t>(total));
}

}  // namespace zz::base
