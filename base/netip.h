#pragma once
// IP addresses and prefixes as values, for the checks that decide which
// addresses a connection may reach. An address is IPv4 or IPv6 (no zone);
// an IPv4-mapped IPv6 address stays IPv6 until Unmap() is asked for.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zz::base {

class IPAddr {
 public:
  // The zero address: neither IPv4 nor IPv6, not valid.
  IPAddr() = default;
  static IPAddr V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  static IPAddr V6(const std::array<std::uint8_t, 16>& bytes);
  // Dotted IPv4 or textual IPv6 (no brackets, no zone); nullopt otherwise.
  static std::optional<IPAddr> Parse(std::string_view text);

  bool IsValid() const { return kind_ != Kind::kZero; }
  bool Is4() const { return kind_ == Kind::k4; }
  bool Is6() const { return kind_ == Kind::k6; }
  // True for ::ffff:a.b.c.d.
  bool Is4In6() const;
  // The IPv4 address of an IPv4-mapped address; any other address unchanged.
  IPAddr Unmap() const;

  // The classes as the Internet registries define them. An IPv4-mapped
  // address is judged as IPv6 here: Unmap() it first.
  bool IsLoopback() const;            // 127.0.0.0/8, ::1
  bool IsPrivate() const;             // 10/8, 172.16/12, 192.168/16, fc00::/7
  bool IsLinkLocalUnicast() const;    // 169.254/16, fe80::/10
  bool IsLinkLocalMulticast() const;  // 224.0.0.0/24, ff02::/16
  bool IsMulticast() const;           // 224/4, ff00::/8
  bool IsUnspecified() const;         // 0.0.0.0, ::

  // Dotted IPv4, or IPv6 in its canonical short form; "invalid IP" for zero.
  std::string String() const;
  // 4 or 16 bytes in network order (empty for zero).
  std::string_view Bytes() const;

  bool operator==(const IPAddr& o) const = default;

 private:
  enum class Kind : std::uint8_t { kZero, k4, k6 };
  Kind kind_ = Kind::kZero;
  std::array<std::uint8_t, 16> b_{};  // IPv4 in the first four bytes
};

// An address prefix such as 10.0.0.0/8 or fe80::/10.
class IPPrefix {
 public:
  IPPrefix() = default;
  IPPrefix(IPAddr addr, int bits) : addr_(addr), bits_(bits) {}
  // "addr/bits"; nullopt when either part is malformed.
  static std::optional<IPPrefix> Parse(std::string_view text);
  // True when addr has the prefix's family and its first bits match. An
  // IPv4 prefix never contains an IPv6 address, mapped or not.
  bool Contains(const IPAddr& addr) const;
  const IPAddr& Addr() const { return addr_; }
  int Bits() const { return bits_; }

 private:
  IPAddr addr_;
  int bits_ = 0;
};

}  // namespace zz::base
