/*
 * Runs CheckPublicAddr over a table of addresses it must refuse and a list it must accept, then
 * over the zero address. Refusals are checked for both the sentinel and the exact message, so a
 * change of wording fails here as well.
 */
#include "internal/dashboard/public_addr.h"

#include <gtest/gtest.h>

using zz::base::IPAddr;
using zz::dashboard::CheckPublicAddr;
using zz::dashboard::ErrNonPublicAddress;

TEST(CheckPublicAddr, RefusesEveryNonPublicRange) {
  // One address inside each refused class and special-use prefix, and
  // public neighbours just outside some of them.
  const char* refused[] = {
      "0.1.2.3",
      "10.0.0.1",
      "100.64.1.2",
      "100.127.255.255",
      "127.0.0.2",
      "169.254.169.254",
      "172.16.0.1",
      "172.31.9.9",
      "192.0.0.8",
      "192.0.2.10",
      "192.168.1.20",
      "198.18.0.1",
      "198.19.255.1",
      "198.51.100.7",
      "203.0.113.9",
      "224.0.0.251",
      "239.255.255.250",
      "240.0.0.1",
      "255.255.255.255",
      "::",
      "::1",
      "64:ff9b::a00:1",
      "64:ff9b:1::1",
      "100::1",
      "2001:db8::1",
      "2002:c000:204::1",
      "fc00::1",
      "fd12::1",
      "fe80::1",
      "ff02::1",
      "ff0e::1",
      "::ffff:10.0.0.1",
      "::ffff:127.0.0.1",
      "fec0::1",
      "feff::1",
      "::7f00:1",
      "::808:808",
  };
  for (const char* text : refused) {
    auto r = CheckPublicAddr(*IPAddr::Parse(text));
    // Stops the test on an accepted address, since the next lines read the error.
    ASSERT_FALSE(r) << text;
    EXPECT_TRUE(r.error().Is(ErrNonPublicAddress));
    EXPECT_EQ(r.error().Message(),
              std::string("refusing connection to non-public IP address: ") + IPAddr::Parse(text)->Unmap().String());
  }
  for (const char* text :
       {"8.8.8.8", "93.184.216.34", "100.128.0.1", "172.32.0.1", "198.20.0.1", "192.0.3.1", "2606:4700::1111",
        "2001:4860:4860::8888", "::ffff:8.8.8.8", "64:ff9b:2::1", "ff::1", "1::"}) {
    EXPECT_TRUE(CheckPublicAddr(*IPAddr::Parse(text))) << text;
  }
  // A default-made address is not valid and has no text to show, hence the message without a
  // colon.
  auto zero = CheckPublicAddr(IPAddr());
  ASSERT_FALSE(zero);
  EXPECT_EQ(zero.error().Message(), "refusing connection to non-public IP address");
  EXPECT_TRUE(zero.error().Is(ErrNonPublicAddress));
  EXPECT_EQ(CheckPublicAddr(*IPAddr::Parse("10.1.2.3")).error().Message(),
            "refusing connection to non-public IP address: 10.1.2.3");
}
