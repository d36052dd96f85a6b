/*
 * Tests set-up, unlock, lock and the vault-key operations against real key files in temporary
 * folders. FakeFiles plays the file service with a real key cache, so passphrases are truly
 * checked. The search and embedding ports are lambdas that append to a list, which lets the tests
 * compare the exact order of calls. The key comes from sharedKey, so no test here needs to
 * generate a pair of its own.
 */
#include "internal/vaultcrypto/vault_lock.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "internal/vaultcrypto/errors.h"
#include "internal/vaultcrypto/key_cache.h"
#include "internal/vaultcrypto/keys.h"
#include "internal/vaultcrypto/test_support.h"

namespace zz::vaultcrypto {
namespace {

using ::testing::ElementsAre;
using testing::readFile;
using testing::sharedKey;
using testing::TempDir;
using testing::writeFile;

// The file service's share: a held passphrase and a real key cache.
class FakeFiles : public KeyHolder {
 public:
  fs::path vault;
  std::string passphrase;
  UnlockedKeyCache cache;

  fs::path vaultPath() const override { return vault; }
  // Clears the cache together with the change, as KeyHolder requires; otherwise a key unwrapped
  // earlier could outlive its passphrase.
  void setPassphrase(const std::string& p) override {
    passphrase = p;
    cache.clear();
  }
  void clearPassphrase() override { setPassphrase(""); }
  Result<> unlockKey(const fs::path& key, const std::string& p) override {
    // A failure returns here, before the passphrase is stored, so a rejected one is never held.
    // The cache is not cleared on success, because this call has just filled it.
    TRY(cache.entities(key, p));
    passphrase = p;
    return {};
  }
  Result<std::string> decryptWithHeldPassphrase(const fs::path& key, std::string_view armored) override {
    // Passes on whatever is held, which is the empty string while locked; refusing it is left to
    // the cache.
    return cache.decryptMessage(key, armored, passphrase);
  }
};

// A vault holding copies of the shared key files (either may be left out).
fs::path makeVault(const TempDir& dir, bool withPrivate, bool withPublic) {
  fs::path vault = dir.path() / "vault";
  // The key folder is created even when both files are left out, so the "no key" case has the
  // folder but no files.
  fs::create_directories(keysDir(vault));
  if (withPrivate) writeFile(privateKeyPath(vault), readFile(privateKeyPath(sharedKey().vault)));
  if (withPublic) writeFile(publicKeyPath(vault), readFile(publicKeyPath(sharedKey().vault)));
  return vault;
}

TEST(VaultLockTest, UnlockByKeyFilesAndPassphrase) {
  struct Case {
    const char* name;
    bool open, withPrivate, withPublic;
    std::string passphrase;
    std::string wantError;  // empty: unlocks
  };
  const std::string right = sharedKey().passphrase;
  // The wrong passphrase is the right one without its surrounding spaces, so that case also proves
  // that unlocking does not trim the input.
  std::vector<Case> cases = {
      {"no vault", false, false, false, right, "no vault is open"},
      {"no key", true, false, false, right, std::string(ErrNoKeySetUp.text)},
      {"public key only", true, false, true, right,
       "the vault's encryption key files are incomplete or missing -- restore them from a key backup"},
      {"private key only", true, true, false, right,
       "the vault's encryption key files are incomplete or missing -- restore them from a key backup"},
      {"wrong passphrase", true, true, true, "shared test passphrase", "incorrect passphrase"},
      {"empty passphrase", true, true, true, "", "incorrect passphrase"},
      {"right passphrase", true, true, true, right, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeFiles files;
    // Without this the vault path stays empty, which is how KeyHolder says that no vault is open.
    if (c.open) files.vault = makeVault(dir, c.withPrivate, c.withPublic);
    std::vector<std::string> calls;
    SearchPort search{
        .setPassphrase = [&](const std::string&) { calls.push_back("set"); },
        .clearPassphrase = {},
        .warmKey = [&]() -> Result<> {
          calls.push_back("warm");
          return Error("search cache unavailable");  // logged, not returned
        },
        .reindexInBackground = [&] { calls.push_back("reindex"); },
        .evictEncrypted = {},
        .discardEncrypted = {},
    };
    auto r = unlockVaultLocked(files, &search, c.passphrase);
    // Holds after failed unlocks too, since the answer depends on the files and not on the
    // passphrase. With no vault both flags are false, and so is the result.
    EXPECT_EQ(HasEncryptionKey(files), c.withPrivate && c.withPublic);
    if (c.wantError.empty()) {
      ASSERT_TRUE(r) << r.error().Message();
      EXPECT_EQ(files.passphrase, right);
      // The warm step returned an error, yet "reindex" still follows it and the unlock as a whole
      // succeeded.
      EXPECT_THAT(calls, ElementsAre("set", "warm", "reindex"));
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error().Message(), c.wantError);
      // The same object the key backup answers with, not just its text.
      EXPECT_EQ(r.error().Is(ErrNoKeySetUp), c.wantError == ErrNoKeySetUp.text);
      EXPECT_EQ(files.passphrase, "");
      // A refused unlock must not touch search at all, not even to hand over the passphrase.
      EXPECT_TRUE(calls.empty());
    }
  }
}

TEST(VaultLockTest, LockEndsLockedAndJoinsEvictionFailures) {
  TempDir dir;
  FakeFiles files;
  files.vault = makeVault(dir, true, true);
  // Starts from an unlocked vault, so the empty passphrase checked later is the work of LockVault.
  ASSERT_TRUE(unlockVaultLocked(files, nullptr, sharedKey().passphrase));

  std::vector<std::string> calls;
  // Builds a callback that records its own name. what is captured by value because the argument is
  // gone once note returns, while calls is shared by reference.
  auto note = [&](std::string what) { return [&calls, what] { calls.push_back(what); }; };
  LockForgetters forget{note("dashboards"), note("approvals"), note("tag renames")};
  SearchPort search{
      .setPassphrase = {},
      .clearPassphrase = note("search passphrase"),
      .warmKey = {},
      .reindexInBackground = {},
      .evictEncrypted = [&](const EncryptedTest& t) -> Result<> {
        // Calls the test it was given: "search evict" appears in the list only if the caller's
        // predicate arrived and answered true.
        calls.push_back(t("a.md") ? "search evict" : "?");
        return {};
      },
      .discardEncrypted = [&]() -> Result<> {
        calls.push_back("search discard");
        return Error("index closed");
      },
  };
  EmbeddingPort embeddings{
      .evictEncrypted = [&](const EncryptedTest&) -> Result<> {
        calls.push_back("embeddings evict");
        return Error("cannot save the embedding store");
      },
      .evictMissing = [&]() -> Result<> {
        calls.push_back("embeddings missing");
        return {};
      },
  };
  auto r = LockVault(files, forget, &search, &embeddings, [](const std::string&) { return true; });
  ASSERT_FALSE(r);
  // Two of the four evictions fail, one in each service. Both messages appear, in the order of the
  // steps, with a line break between them.
  EXPECT_EQ(r.error().Message(),
            "the vault is locked, but clearing decrypted content from the search data failed: "
            "cannot save the embedding store\nindex closed");
  EXPECT_EQ(files.passphrase, "");
  // The passphrase and caches go before any eviction. "embeddings missing" and the search steps
  // follow the first failure, which shows that it did not stop the run.
  EXPECT_THAT(calls, ElementsAre("dashboards", "approvals", "tag renames", "search passphrase", "embeddings evict",
                                 "embeddings missing", "search evict", "search discard"));

  // Nothing open but the file service: succeeds, and again when locked.
  EXPECT_TRUE(LockVault(files, {}, nullptr, nullptr, {}));
  EXPECT_TRUE(LockVault(files, {}, nullptr, nullptr, {}));
}

TEST(VaultLockTest, CloudDocumentsWithTheVaultKey) {
  TempDir dir;
  FakeFiles files;
  // files.vault is still empty here, so both operations stop before they look for a key file.
  EXPECT_EQ(encryptWithVaultKey(files, "x").error().Message(), "no vault is open");
  EXPECT_EQ(decryptWithVaultKey(files, "x").error().Message(), "no vault is open");

  files.vault = makeVault(dir, true, true);
  auto msg = encryptWithVaultKey(files, "document text");  // locked: still works
  ASSERT_TRUE(msg) << msg.error().Message();
  EXPECT_TRUE(decryptWithVaultKey(files, *msg).error().Is(ErrVaultLocked));

  // An older unwrapped key does not open notes while no passphrase is held.
  writeFile(privateKeyPath(files.vault), sharedKey().armoredPrivate);
  // The key file is now readable without a passphrase, so only the empty held passphrase can cause
  // the refusal.
  EXPECT_TRUE(decryptWithVaultKey(files, *msg).error().Is(ErrVaultLocked));
  // Puts the wrapped key back, because the unlock below has to go through the passphrase.
  writeFile(privateKeyPath(files.vault), readFile(privateKeyPath(sharedKey().vault)));

  ASSERT_TRUE(unlockVaultLocked(files, nullptr, sharedKey().passphrase));
  EXPECT_EQ(*decryptWithVaultKey(files, *msg), "document text");
  auto notArmored = decryptWithVaultKey(files, "plain words");
  ASSERT_FALSE(notArmored);
  // The vault is unlocked, so unreadable input is reported as corrupt content and not as a locked
  // vault.
  EXPECT_TRUE(notArmored.error().Is(ErrCorruptContent));
  EXPECT_EQ(notArmored.error().Message(),
            std::string(ErrCorruptContent.text) + ": failed to decode armor: no armored data found");

  fs::remove(privateKeyPath(files.vault));
  // The passphrase is still held from the unlock above; the missing file alone turns the answer
  // into locked.
  EXPECT_TRUE(decryptWithVaultKey(files, *msg).error().Is(ErrVaultLocked));
}

TEST(VaultLockTest, SetupRefusals) {
  struct Case {
    const char* name;
    bool open, withPublic;
    std::string passphrase;
    std::string wantError;
  };
  // Each case breaks one condition. "public key only" needs a valid passphrase, because the
  // passphrase is checked before the key files and would otherwise fail first. Three spaces give
  // "passphrase is required" and not the message for a short one.
  std::vector<Case> cases = {
      {"no vault", false, false, "long enough passphrase", "no vault is open"},
      {"blank", true, false, "   ", "passphrase is required"},
      {"short", true, false, "abcdefghi", ErrPassphraseTooShort.text},
      {"public key only", true, true, "long enough passphrase", ErrKeyAlreadySetUp.text},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    FakeFiles files;
    // The private key is left out in every case, so finding one afterwards would mean that a
    // refused set-up had written it.
    if (c.open) files.vault = makeVault(dir, false, c.withPublic);
    auto r = SetupEncryptionPassphrase(files, nullptr, c.passphrase);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Message(), c.wantError);
    // A refused set-up must not leave the vault unlocked with a passphrase that belongs to no key.
    EXPECT_EQ(files.passphrase, "");
    if (c.open) {
      EXPECT_FALSE(fs::exists(privateKeyPath(files.vault)));
    }
  }
}

}  // namespace
}  // namespace zz::vaultcrypto
