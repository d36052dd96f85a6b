/*
 * Checks address parsing, formatting and classification from one table, then unmapping and prefix
 * matching with single assertions. Each table row that parses is formatted back and asked every
 * class question, so a row also proves which classes an address is not in.
 */
#include "base/netip.h"

#include <gtest/gtest.h>

using zz::base::IPAddr;
using zz::base::IPPrefix;

TEST(NetIP, ParseFormatAndClasses) {
  struct Case {
    const char* text;
    const char* canonical;  // nullptr: refused
    const char*
        classes;  // L loopback, P private, U link-local unicast, l link-local multicast, M multicast, 0 unspecified
  };
  const Case cases[] = {
      {"127.0.0.1", "127.0.0.1", "L"},
      {"10.1.2.3", "10.1.2.3", "P"},
      {"172.31.255.255", "172.31.255.255", "P"},
      {"172.32.0.1", "172.32.0.1", ""},
      {"192.168.1.20", "192.168.1.20", "P"},
      {"169.254.169.254", "169.254.169.254", "U"},
      {"224.0.0.251", "224.0.0.251", "lM"},
      {"239.1.1.1", "239.1.1.1", "M"},
      {"0.0.0.0", "0.0.0.0", "0"},
      {"::1", "::1", "L"},
      {"::", "::", "0"},
      {"fd12::1", "fd12::1", "P"},
      {"FE80::1", "fe80::1", "U"},
      {"ff02::fb", "ff02::fb", "lM"},
      {"2001:0db8:0000::0001", "2001:db8::1", ""},
      {"::ffff:10.0.0.1", "::ffff:10.0.0.1", ""},  // judged as IPv6 until unmapped
      {"1.2.3", nullptr, ""},
      {"01.2.3.4", nullptr, ""},
      {"256.1.1.1", nullptr, ""},
      {"fe80::1%eth0", nullptr, ""},
      {"[::1]", nullptr, ""},
      {"", nullptr, ""},
  };
  for (const auto& c : cases) {
    auto ip = IPAddr::Parse(c.text);
    if (!c.canonical) {
      EXPECT_FALSE(ip) << c.text;
      continue;
    }
    // Stops the test here, because the lines below dereference ip.
    ASSERT_TRUE(ip) << c.text;
    EXPECT_EQ(ip->String(), c.canonical);
    std::string got;
    if (ip->IsLoopback()) got += "L";
    if (ip->IsPrivate()) got += "P";
    if (ip->IsLinkLocalUnicast()) got += "U";
    if (ip->IsLinkLocalMulticast()) got += "l";
    if (ip->IsMulticast()) got += "M";
    if (ip->IsUnspecified()) got += "0";
    EXPECT_EQ(got, c.classes) << c.text;
  }
  EXPECT_FALSE(IPAddr().IsValid());
  EXPECT_EQ(IPAddr().String(), "invalid IP");
}

TEST(NetIP, UnmapAndPrefixes) {
  auto mapped = *IPAddr::Parse("::ffff:10.0.0.1");
  EXPECT_TRUE(mapped.Is4In6());
  EXPECT_EQ(mapped.Unmap(), *IPAddr::Parse("10.0.0.1"));
  EXPECT_TRUE(mapped.Unmap().IsPrivate());
  auto ten = *IPPrefix::Parse("10.0.0.0/8");
  EXPECT_TRUE(ten.Contains(*IPAddr::Parse("10.255.0.1")));
  EXPECT_FALSE(ten.Contains(mapped));  // families never mix
  EXPECT_TRUE(ten.Contains(mapped.Unmap()));
  // A length that is no multiple of eight: 100.127 and 100.64 share their first ten bits, and
  // 100.128 differs in the ninth.
  auto cgnat = *IPPrefix::Parse("100.64.0.0/10");
  EXPECT_TRUE(cgnat.Contains(*IPAddr::Parse("100.127.255.255")));
  EXPECT_FALSE(cgnat.Contains(*IPAddr::Parse("100.128.0.0")));
  // 48 bits are six whole bytes. The sixth is 1 in the prefix and 2 in the refused address.
  auto nat64 = *IPPrefix::Parse("64:ff9b:1::/48");
  EXPECT_TRUE(nat64.Contains(*IPAddr::Parse("64:ff9b:1:ffff::1")));
  EXPECT_FALSE(nat64.Contains(*IPAddr::Parse("64:ff9b:2::1")));
  // The two extremes: /128 compares all sixteen bytes, and /0 compares none, so any IPv4 address
  // matches.
  EXPECT_TRUE(IPPrefix::Parse("::/128")->Contains(*IPAddr::Parse("::")));
  EXPECT_TRUE(IPPrefix::Parse("0.0.0.0/0")->Contains(*IPAddr::Parse("8.8.8.8")));
  // In turn: no slash, too many bits for IPv4, too many for IPv6, a malformed address and an empty
  // length.
  for (const char* bad : {"10.0.0.0", "10.0.0.0/33", "::/129", "x/8", "10.0.0.0/"}) {
    EXPECT_FALSE(IPPrefix::Parse(bad)) << bad;
  }
}
