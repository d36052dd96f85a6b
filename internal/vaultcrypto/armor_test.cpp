/*
 * Pins the armor writer, the reader and their checksum against fixed texts, so a change in the
 * byte layout shows up here. The known-answer tests fix the CRC and the whole block. The round
 * trip then feeds the writer's output to the reader, and the failure cases damage one good block
 * in a single place each.
 */
#include "internal/vaultcrypto/armor.h"

#include <gtest/gtest.h>

#include <string>

#include "internal/vaultcrypto/encoding.h"

namespace zz::vaultcrypto {
namespace {

// Checksums computed independently of this code (CRC-24/OPENPGP).
TEST(ArmorTest, Crc24KnownAnswers) {
  // With no input the CRC stays at its start value.
  EXPECT_EQ(crc24(""), 0xB704CEu);
  EXPECT_EQ(crc24("123456789"), 0x21CF02u);
  EXPECT_EQ(crc24("hello"), 0x47F58Au);
}

TEST(ArmorTest, EncodesKnownBlock) {
  auto a = encodeArmor("TEST BLOCK", {{"Comment", "c"}, {"Version", "v/1"}}, "hello");
  ASSERT_TRUE(a) << a.error().Message();
  // The checksum line is the Base64 of the three CRC bytes: 0x47F58A splits into the 6-bit values
  // 17, 63, 22 and 10, giving "R/WK".
  EXPECT_EQ(*a,
            "-----BEGIN TEST BLOCK-----\n"
            "Comment: c\n"
            "Version: v/1\n"
            "\n"
            "aGVsbG8=\n"
            "=R/WK\n"
            "-----END TEST BLOCK-----\n");
  auto empty = encodeArmor("E", {}, "");
  ASSERT_TRUE(empty);
  // An empty body has no Base64 line at all, but the checksum line is still there.
  EXPECT_EQ(*empty, "-----BEGIN E-----\n\n=twTO\n-----END E-----\n");
}

TEST(ArmorTest, RoundTripsLongBodiesInLinesOf64) {
  std::string body;
  // The step of 7 runs through all 256 byte values, so zero bytes and line feeds are in the body.
  for (int i = 0; i < 1000; ++i) body += char(i * 7);
  auto a = encodeArmor("X Y", {{"K", "v"}}, body);
  ASSERT_TRUE(a);
  std::size_t first = a->find("\n\n") + 2;
  EXPECT_EQ(a->find('\n', first) - first, 64u);
  auto d = decodeArmorBlock("any text before\r\n" + *a + "trailing");
  ASSERT_TRUE(d) << d.error().Message();
  EXPECT_EQ(d->type, "X Y");
  EXPECT_EQ(d->headers, (ArmorHeaders{{"K", "v"}}));
  EXPECT_EQ(d->body.view(), body);
}

TEST(ArmorTest, RefusesBadInputToTheWriter) {
  EXPECT_FALSE(encodeArmor("", {}, "x"));
  EXPECT_FALSE(encodeArmor("A\nB", {}, "x"));
  EXPECT_FALSE(encodeArmor("-A", {}, "x"));
  EXPECT_FALSE(encodeArmor("A", {{"K:", "v"}}, "x"));
  EXPECT_FALSE(encodeArmor("A", {{"K", "v\nInjected: x"}}, "x"));
}

TEST(ArmorTest, DecodeFailures) {
  const std::string good = *encodeArmor("T", {{"Comment", "c"}}, "hello");
  auto replace = [&](std::string_view from, std::string_view to) {
    std::string s = good;
    // The searched text must occur in the block, or std::string::replace throws.
    s.replace(s.find(from), from.size(), to);
    return s;
  };
  struct Case {
    const char* name;
    std::string text;
    std::string want;
  };
  // "aGVsbG8h" is valid Base64 for "hello!", so only the checksum can catch that change.
  const Case cases[] = {
      {"no block", "plain words\n", "failed to decode armor: no armored data found"},
      {"no end", good.substr(0, good.find("-----END")), "failed to decode armor: incomplete armored block"},
      {"other end type", replace("END T", "END U"), "failed to decode armor: the END line names another block type"},
      {"bad checksum", replace("=R/WK", "=R/WL"), "failed to decode armor: checksum mismatch"},
      {"missing checksum", replace("=R/WK\n", ""), "failed to decode armor: missing checksum line"},
      {"changed body", replace("aGVsbG8=", "aGVsbG8h"), "failed to decode armor: checksum mismatch"},
      {"bad base64", replace("aGVsbG8=", "aGVs*G8="), ""},
      {"bad header", replace("Comment: c", "Comment"), "failed to decode armor: bad header line"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto d = decodeArmorBlock(c.text);
    ASSERT_FALSE(d);
    if (!c.want.empty()) {
      EXPECT_EQ(d.error().Message(), c.want);
    }
  }
}

}  // namespace
}  // namespace zz::vaultcrypto
