/*
 * Turns address text into tagged byte arrays and back, and classifies addresses by comparing
 * bytes. inet_pton leaves the bytes in network order, so the first bytes of b_ are the leading
 * part of the address, which the range checks and IPPrefix::Contains rely on. The range checks
 * pick their rule by kind_ and answer false for the zero address.
 */
#include "base/netip.h"

#include <arpa/inet.h>

#include <cstring>

namespace zz::base {

namespace {
constexpr std::uint8_t kMappedPrefix[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
}

IPAddr IPAddr::V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IPAddr ip;
  ip.kind_ = Kind::k4;
  ip.b_[0] = a;
  ip.b_[1] = b;
  ip.b_[2] = c;
  ip.b_[3] = d;
  return ip;
}

IPAddr IPAddr::V6(const std::array<std::uint8_t, 16>& bytes) {
  IPAddr ip;
  ip.kind_ = Kind::k6;
  ip.b_ = bytes;
  return ip;
}

std::optional<IPAddr> IPAddr::Parse(std::string_view text) {
  if (text.empty() || text.size() > 64) return std::nullopt;
  // inet_pton reads up to a terminator, which a view need not have, hence the copy.
  std::string s(text);
  IPAddr ip;
  if (s.find(':') == std::string::npos) {
    in_addr a{};
    if (inet_pton(AF_INET, s.c_str(), &a) != 1) return std::nullopt;
    ip.kind_ = Kind::k4;
    // The other twelve bytes stay zero, so the defaulted == holds for equal IPv4 addresses however
    // they were built.
    std::memcpy(ip.b_.data(), &a, 4);
    return ip;
  }
  in6_addr a{};
  if (inet_pton(AF_INET6, s.c_str(), &a) != 1) return std::nullopt;
  ip.kind_ = Kind::k6;
  std::memcpy(ip.b_.data(), &a, 16);
  return ip;
}

bool IPAddr::Is4In6() const { return Is6() && std::memcmp(b_.data(), kMappedPrefix, 12) == 0; }

IPAddr IPAddr::Unmap() const {
  if (!Is4In6()) return *this;
  return V4(b_[12], b_[13], b_[14], b_[15]);
}

bool IPAddr::IsLoopback() const {
  if (Is4()) return b_[0] == 127;
  if (Is6()) {
    static constexpr std::array<std::uint8_t, 16> one = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
    return b_ == one;
  }
  return false;
}

bool IPAddr::IsPrivate() const {
  // The mask keeps the upper four bits of the second byte: 31 & 0xf0 is 16 and matches, 32 & 0xf0
  // is 32 and does not.
  if (Is4()) return b_[0] == 10 || (b_[0] == 172 && (b_[1] & 0xf0) == 16) || (b_[0] == 192 && b_[1] == 168);
  if (Is6()) return (b_[0] & 0xfe) == 0xfc;
  return false;
}

bool IPAddr::IsLinkLocalUnicast() const {
  if (Is4()) return b_[0] == 169 && b_[1] == 254;
  if (Is6()) return b_[0] == 0xfe && (b_[1] & 0xc0) == 0x80;
  return false;
}

bool IPAddr::IsLinkLocalMulticast() const {
  if (Is4()) return b_[0] == 224 && b_[1] == 0 && b_[2] == 0;
  if (Is6()) return b_[0] == 0xff && (b_[1] & 0x0f) == 0x02;
  return false;
}

bool IPAddr::IsMulticast() const {
  if (Is4()) return (b_[0] & 0xf0) == 0xe0;
  if (Is6()) return b_[0] == 0xff;
  return false;
}

bool IPAddr::IsUnspecified() const {
  if (Is4()) return b_[0] == 0 && b_[1] == 0 && b_[2] == 0 && b_[3] == 0;
  if (Is6()) return b_ == std::array<std::uint8_t, 16>{};
  return false;
}

std::string IPAddr::String() const {
  char buf[INET6_ADDRSTRLEN] = {0};
  if (Is4()) {
    inet_ntop(AF_INET, b_.data(), buf, sizeof buf);
    return buf;
  }
  if (Is6()) {
    inet_ntop(AF_INET6, b_.data(), buf, sizeof buf);
    return buf;
  }
  return "invalid IP";
}

// The view points into this object and must not outlive it.
std::string_view IPAddr::Bytes() const {
  const char* p = reinterpret_cast<const char*>(b_.data());
  if (Is4()) return {p, 4};
  if (Is6()) return {p, 16};
  return {};
}

std::optional<IPPrefix> IPPrefix::Parse(std::string_view text) {
  auto slash = text.find('/');
  if (slash == std::string_view::npos) return std::nullopt;
  auto addr = IPAddr::Parse(text.substr(0, slash));
  if (!addr) return std::nullopt;
  std::string_view bitsText = text.substr(slash + 1);
  // Three digits give at most 999, so bits cannot overflow before the range check.
  if (bitsText.empty() || bitsText.size() > 3) return std::nullopt;
  int bits = 0;
  for (char c : bitsText) {
    if (c < '0' || c > '9') return std::nullopt;
    bits = bits * 10 + (c - '0');
  }
  if (bits > (addr->Is4() ? 32 : 128)) return std::nullopt;
  return IPPrefix(*addr, bits);
}

bool IPPrefix::Contains(const IPAddr& addr) const {
  if (!addr_.IsValid() || addr.Is4() != addr_.Is4() || addr.Is6() != addr_.Is6()) return false;
  std::string_view a = addr.Bytes(), p = addr_.Bytes();
  int full = bits_ / 8, rest = bits_ % 8;
  if (std::memcmp(a.data(), p.data(), static_cast<std::size_t>(full)) != 0) return false;
  // For /32 and /128, full is the whole length and a[full] would lie past the end.
  if (rest == 0) return true;
  // For a /10, full is 1 and rest is 2, so the mask is 0xc0: a second byte of 127 matches 64,
  // since both give 64, while 128 does not.
  auto mask = static_cast<std::uint8_t>(0xff << (8 - rest));
  return (static_cast<std::uint8_t>(a[full]) & mask) == (static_cast<std::uint8_t>(p[full]) & mask);
}

}  // namespace zz::base
