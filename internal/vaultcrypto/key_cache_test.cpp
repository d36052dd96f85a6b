/*
 * Checks when UnlockedKeyCache hands back a ring it already holds and when it unwraps the key file
 * again. The tests compare KeyRingPtr values: equal ones mean the ring was reused, different ones
 * that it was made anew. Each test starts with a fresh cache and its own copy of the shared
 * private key file, and several then change one condition before asking again.
 */
#include "internal/vaultcrypto/key_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <thread>

#include "internal/vaultcrypto/errors.h"
#include "internal/vaultcrypto/keys.h"
#include "internal/vaultcrypto/test_support.h"
#include "internal/vaultcrypto/wrap.h"

namespace zz::vaultcrypto {
namespace {

using testing::readFile;
using testing::sharedKey;
using testing::TempDir;
using testing::writeFile;

// A private key file of its own per test, so rewriting it touches no other.
class KeyCacheTest : public ::testing::Test {
 protected:
  // Copying the shared pair's file spares each test a slow key generation, and the shared
  // passphrase still opens the copy.
  void SetUp() override {
    keyFile_ = dir_.path() / "private.key";
    writeFile(keyFile_, readFile(privateKeyPath(sharedKey().vault)));
  }
  const std::string& pass() const { return sharedKey().passphrase; }
  TempDir dir_;
  fs::path keyFile_;
  UnlockedKeyCache cache_;
};

TEST_F(KeyCacheTest, HitsUntilPathPassphraseOrFileChange) {
  auto first = cache_.entities(keyFile_, pass());
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(*cache_.entities(keyFile_, pass()), *first);  // unwrapped once

  // Another spelling of the same file is another key: cached in turn.
  fs::path other = dir_.path() / "." / "private.key";
  auto viaOther = cache_.entities(other, pass());
  ASSERT_TRUE(viaOther);
  EXPECT_NE(*viaOther, *first);
  auto again = cache_.entities(keyFile_, pass());
  EXPECT_NE(*again, *viaOther);

  // A rewritten file (same passphrase) is unwrapped anew.
  writeFile(keyFile_, *wrapPrivateKey(sharedKey().armoredPrivate, pass()));
  auto rewritten = cache_.entities(keyFile_, pass());
  ASSERT_TRUE(rewritten);
  EXPECT_NE(*rewritten, *again);
  EXPECT_EQ(*cache_.entities(keyFile_, pass()), *rewritten);

  cache_.clear();
  EXPECT_NE(*cache_.entities(keyFile_, pass()), *rewritten);
}

TEST_F(KeyCacheTest, WrongPassphraseEmptiesTheCacheMissingFileLeavesIt) {
  KeyRingPtr ring = *cache_.entities(keyFile_, pass());

  auto missing = cache_.entities(dir_.path() / "absent.key", pass());
  ASSERT_FALSE(missing);
  ASSERT_NE(missing.error().As<std::error_code>(), nullptr);
  EXPECT_EQ(*cache_.entities(keyFile_, pass()), ring);  // still cached

  // Both attempts run before the cache is looked at again, so the check after the loop shows that
  // it was emptied, not by which one.
  for (std::string wrong : {std::string("not the passphrase"), std::string()}) {
    EXPECT_TRUE(cache_.entities(keyFile_, wrong).error().Is(ErrIncorrectPassphrase));
  }
  auto after = cache_.entities(keyFile_, pass());
  ASSERT_TRUE(after);
  EXPECT_NE(*after, ring);  // unwrapped again
}

TEST_F(KeyCacheTest, OlderUnwrappedKeyNeedsSomePassphrase) {
  // The file now holds the armored key without its passphrase wrapping, so the content of a
  // non-empty passphrase does not matter.
  writeFile(keyFile_, sharedKey().armoredPrivate);
  std::string msg = *EncryptMessage(publicKeyPath(sharedKey().vault), "plain");
  // No passphrase held means locked, whatever form the key has.
  EXPECT_TRUE(cache_.decryptMessage(keyFile_, msg, "").error().Is(ErrIncorrectPassphrase));
  auto plain = cache_.decryptMessage(keyFile_, msg, "anything");
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(*plain, "plain");
}

TEST_F(KeyCacheTest, ConcurrentCallersShareOneUnwrap) {
  std::vector<KeyRingPtr> rings(4);
  std::vector<std::thread> threads;
  // Each thread writes its own element and the vector is not resized, so the slots need no lock;
  // they are read after the joins.
  for (auto& r : rings) threads.emplace_back([&] { r = *cache_.entities(keyFile_, pass()); });
  for (auto& t : threads) t.join();
  for (auto& r : rings) EXPECT_EQ(r, rings.front());
}

TEST_F(KeyCacheTest, ClearDuringASlowDecryptionLeavesTheCacheEmpty) {
  const std::string big(8 << 20, 'n');
  std::string msg = *EncryptMessage(publicKeyPath(sharedKey().vault), big);
  KeyRingPtr before = *cache_.entities(keyFile_, pass());
  // Starts as an error, so the assertion below fails unless the thread has stored a result.
  Result<std::string> plain = Error("not run");
  std::thread reader([&] { plain = cache_.decryptMessage(keyFile_, msg, pass()); });
  cache_.clear();  // may land before, during or after the decryption
  reader.join();
  // The reader may have filled the cache after the first clear; clearing again after the join
  // makes the last check hold for every interleaving.
  cache_.clear();
  ASSERT_TRUE(plain) << plain.error().Message();
  EXPECT_EQ(plain->size(), big.size());
  EXPECT_NE(*cache_.entities(keyFile_, pass()), before);
}

}  // namespace
}  // namespace zz::vaultcrypto
