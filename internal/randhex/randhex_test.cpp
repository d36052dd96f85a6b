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
  for (int i = 0; i < 1000; ++i) seen.insert(*zz::randhex::Generate(6));
  EXPECT_EQ(seen.size(), 1000u);
}
