/*
 * Checks the length, alphabet and uniqueness of the random hex and the fixed positions of a
 * version 4 UUID.
 */
#include "internal/randhex/randhex.h"

#include <gtest/gtest.h>

#include <set>

TEST(RandHex, LengthAlphabetAndUniqueness) {
  for (std::size_t n : {0u, 1u, 6u, 16u, 32u}) {
    auto s = zz::randhex::Generate(n);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->size(), 2 * n);
    EXPECT_EQ(s->find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  std::set<std::string> seen;
  // Six bytes are 48 bits, so a chance repeat among 1000 values has odds of about 1 in 560
  // million.
  for (int i = 0; i < 1000; ++i) seen.insert(*zz::randhex::Generate(6));
  EXPECT_EQ(seen.size(), 1000u);
}

TEST(RandHex, UUIDv4IsCanonicalVersion4) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    auto u = zz::randhex::UUIDv4();
    ASSERT_TRUE(u);
    ASSERT_EQ(u->size(), 36u);
    for (std::size_t k : {8u, 13u, 18u, 23u}) EXPECT_EQ((*u)[k], '-') << *u;
    // Two hyphens precede hex digit 12 and three precede digit 16, hence 14 and 19.
    EXPECT_EQ((*u)[14], '4') << *u;
    EXPECT_NE(std::string("89ab").find((*u)[19]), std::string::npos) << *u;
    std::string digits = *u;
    std::erase(digits, '-');
    EXPECT_EQ(digits.find_first_not_of("0123456789abcdef"), std::string::npos) << *u;
    seen.insert(*u);
  }
  EXPECT_EQ(seen.size(), 200u);
}
