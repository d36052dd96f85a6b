/*
 * Pins the CRC to known values, then decodes a good block with a header and a split body, four
 * blocks that must fail, and one without a checksum.
 */
#include "internal/vaultcrypto/encoding.h"

#include <gtest/gtest.h>

namespace zz::vaultcrypto {
namespace {

TEST(EncodingTest, ArmorChecksum) {
  EXPECT_EQ(crc24("123456789"), 0x21CF02u);  // the CRC-24 check value
  // "hello" is aGVsbG8=; its CRC-24 is 0x47f58a, which is "R/WK".
  const std::string good = "-----BEGIN PGP MESSAGE-----\nComment: x\n\naGVs\nbG8=\n=R/WK\n-----END PGP MESSAGE-----\n";
  ASSERT_EQ(crc24("hello"), 0x47F58Au);
  auto data = decodeArmor(good);
  ASSERT_TRUE(data) << data.error().Message();
  EXPECT_EQ(data->view(), "hello");
  struct Case {
    const char* name;
    std::string text;
  };
  // "R/WL" decodes to 0x47F58B, one above the right CRC, so only the final comparison rejects it.
  for (const Case& c : std::vector<Case>{
           {"checksum mismatch", "-----BEGIN X-----\n\naGVsbG8=\n=R/WL\n-----END X-----\n"},
           {"no end line", "-----BEGIN X-----\n\naGVsbG8=\n"},
           {"no blank line", "-----BEGIN X-----\naGVsbG8=\n-----END X-----\n"},
           {"bad body", "-----BEGIN X-----\n\naGVsbG8\n-----END X-----\n"},
       }) {
    EXPECT_FALSE(decodeArmor(c.text)) << c.name;
  }
  // The line holding only CR must trim to empty, or the body would never start.
  EXPECT_TRUE(decodeArmor("-----BEGIN X-----\r\n\r\naGVsbG8=\r\n-----END X-----\r\n"));  // no checksum, CR LF
}

}  // namespace
}  // namespace zz::vaultcrypto
