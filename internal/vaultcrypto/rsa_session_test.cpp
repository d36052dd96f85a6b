/*
 * Checks the RSA fast path against messages made by EncryptMessage with the shared test key.
 * Intact messages must come back byte for byte. Damaged, shortened, extended or oversized ones
 * must give nullopt, whichever stage notices it.
 */
#include "internal/vaultcrypto/rsa_session.h"

#include <gtest/gtest.h>

#include "internal/vaultcrypto/encoding.h"
#include "internal/vaultcrypto/keys.h"
#include "internal/vaultcrypto/test_support.h"

namespace zz::vaultcrypto {
namespace {

using testing::sharedKey;

std::string binaryMessage(std::string_view plain) {
  // The fast path takes binary packets, so the armor is removed first; the bytes are copied
  // because the decoded buffer is a temporary.
  auto armored = EncryptMessage(publicKeyPath(sharedKey().vault), plain);
  return std::string(decodeArmor(*armored)->view());
}

std::unique_ptr<RsaSessionKeys> sessionKeys() {
  return RsaSessionKeys::fromKeyPackets(decodeArmor(sharedKey().armoredPrivate)->view());
}

TEST(RsaSessionTest, ReadsOurOwnMessages) {
  auto keys = sessionKeys();
  ASSERT_NE(keys, nullptr);
  EXPECT_EQ(keys->size(), 2u);  // primary key and encryption subkey
  for (std::string plain : {std::string(), std::string("note ✓\n"), std::string(300000, 'z')}) {
    SCOPED_TRACE(plain.size());
    auto got = keys->decrypt(binaryMessage(plain), kMaxDecryptedSize);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, plain);
  }
  // A public block holds no secret-key packets, so the list stays empty and the result is null.
  EXPECT_EQ(RsaSessionKeys::fromKeyPackets(decodeArmor(sharedKey().armoredPublic)->view()), nullptr);
}

TEST(RsaSessionTest, NeverReturnsTextFromADamagedMessage) {
  auto keys = sessionKeys();
  const std::string plain(5000, 'p');
  const std::string msg = binaryMessage(plain);
  // Every region: packet headers, the session key, the random prefix, the
  // text, and the integrity code at the end.
  for (std::size_t pos : {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{11}, std::size_t{300},
                          msg.size() / 2, msg.size() - 30, msg.size() - 1}) {
    SCOPED_TRACE(pos);
    std::string bad = msg;
    // Flips a single bit, leaving the length unchanged, so detection cannot rest on size.
    bad[pos] ^= 0x20;
    EXPECT_FALSE(keys->decrypt(bad, kMaxDecryptedSize).has_value());
  }
  EXPECT_FALSE(keys->decrypt(msg.substr(0, msg.size() - 1), kMaxDecryptedSize).has_value());
  EXPECT_FALSE(keys->decrypt(msg + "x", kMaxDecryptedSize).has_value());
  // The text has 5000 bytes and the cap is 4999; text exactly at the cap would pass.
  EXPECT_FALSE(keys->decrypt(msg, plain.size() - 1).has_value());  // over the output cap
}

}  // namespace
}  // namespace zz::vaultcrypto
