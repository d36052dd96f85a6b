/*
 * Tests generation, installation and locking of the key files against real temporary folders. The
 * generated pair comes from the shared fixture, while refusal and rollback are tried with small
 * stand-alone files, whose contents show whether anything was replaced. The lock test uses a
 * second thread, and the last test provokes a check that can neither confirm nor rule out a key
 * file.
 */
#include "internal/vaultcrypto/keys.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <thread>

#include "internal/vaultcrypto/errors.h"
#include "internal/vaultcrypto/test_support.h"
#include "internal/vaultcrypto/wrap.h"

namespace zz::vaultcrypto {
namespace {

using testing::readFile;
using testing::sharedKey;
using testing::TempDir;
using testing::writeFile;

// The mask drops the file type bits: a regular file's 0100600 becomes 0600.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(KeysTest, GeneratedPairHasItsModesAndOpensOnlyWithThePassphraseAsTyped) {
  const auto& k = sharedKey();
  EXPECT_EQ(modeOf(keysDir(k.vault)), 0700u);
  EXPECT_EQ(modeOf(privateKeyPath(k.vault)), 0600u);
  EXPECT_EQ(modeOf(publicKeyPath(k.vault)), 0644u);
  std::vector<std::string> names;
  for (auto& e : fs::directory_iterator(keysDir(k.vault))) names.push_back(e.path().filename().string());
  // Directory iteration has no fixed order, so the names are sorted before comparing. The exact
  // list also proves that no staged file remained.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"keys.lock", "private.key", "public.key"}));
  EXPECT_TRUE(readFile(privateKeyPath(k.vault)).starts_with(wrappedKeyMarker));
  EXPECT_TRUE(keyFilesPresent(k.vault).both());
  // The passphrase has surrounding spaces; without them it does not open.
  auto trimmed = unwrapPrivateKey(privateKeyPath(k.vault), "shared test passphrase");
  EXPECT_TRUE(trimmed.error().Is(ErrIncorrectPassphrase));
  EXPECT_EQ(GeneratePGPKeys(k.vault, "n", "c", "e", "another passphrase").error().Message(), ErrKeyAlreadySetUp.text);
}

TEST(KeysTest, OneExistingKeyFileRefusesGenerationAndWritesNothing) {
  for (std::string_view existing : {kPublicKeyFile, kPrivateKeyFile}) {
    SCOPED_TRACE(existing);
    TempDir vault;
    fs::create_directories(keysDir(vault.path()));
    writeFile(keysDir(vault.path()) / existing, "old half");
    auto r = GeneratePGPKeys(vault.path(), "n", "c", "e", "a passphrase");
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().Is(ErrKeyAlreadySetUp));
    KeyFilesPresent present = keyFilesPresent(vault.path());
    // Each flag must match the half planted above, which shows that the refused call did not add
    // the other one.
    EXPECT_EQ(present.privateKey, existing == kPrivateKeyFile);
    EXPECT_EQ(present.publicKey, existing == kPublicKeyFile);
    EXPECT_EQ(readFile(keysDir(vault.path()) / existing), "old half");
  }
}

TEST(KeysTest, InstallNeverReplacesAndNeverLeavesHalfAPair) {
  struct Case {
    const char* name;
    std::string_view existing;  // a key file present before the install
    bool wantPrivate, wantPublic;
  };
  // With public.key present, the private half is placed first and must be taken back when the
  // public one is refused, hence false and true. With private.key present, the install stops
  // before the public half.
  for (const Case& c : {Case{"empty folder", "", true, true}, Case{"private exists", kPrivateKeyFile, true, false},
                        Case{"public exists", kPublicKeyFile, false, true}}) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (!c.existing.empty()) writeFile(dir.path() / c.existing, "existing");
    auto r = installNewKeyFiles(dir.path(), "PRIVATE", "PUBLIC");
    EXPECT_EQ(r.has_value(), c.existing.empty());
    if (!r) {
      EXPECT_TRUE(r.error().Is(ErrKeyAlreadySetUp));
    }
    EXPECT_EQ(fs::exists(dir.path() / kPrivateKeyFile), c.wantPrivate);
    EXPECT_EQ(fs::exists(dir.path() / kPublicKeyFile), c.wantPublic);
    if (c.existing.empty()) {
      EXPECT_EQ(readFile(dir.path() / kPrivateKeyFile), "PRIVATE");
      EXPECT_EQ(modeOf(dir.path() / kPrivateKeyFile), 0600u);
      EXPECT_EQ(readFile(dir.path() / kPublicKeyFile), "PUBLIC");
    } else {
      EXPECT_EQ(readFile(dir.path() / c.existing), "existing");
    }
    std::size_t files = 0;
    for (auto& e : fs::directory_iterator(dir.path())) files += e.is_regular_file() ? 1 : 0;
    // Installing does not take the lock itself, so no keys.lock adds to the count: an empty folder
    // ends with 1 + 1 = 2 files.
    EXPECT_EQ(files, std::size_t(c.wantPrivate) + std::size_t(c.wantPublic));  // nothing staged left
  }
}

TEST(KeysTest, KeyFilesLockExcludesASecondHolder) {
  TempDir dir;
  auto first = KeyFilesLock::acquire(dir.path());
  ASSERT_TRUE(first);
  std::atomic<bool> second{false};
  std::thread t([&] {
    auto l = KeyFilesLock::acquire(dir.path());  // its own open file: excluded like another process
    second = l.has_value();
  });
  // Gives the thread time to reach the lock. If it is slow to start, the next check still passes,
  // so timing cannot cause a false failure.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(second.load());
  { KeyFilesLock release = std::move(*first); }
  // The block above moved the lock into a temporary, whose destructor released it; first now holds
  // -1 and closes nothing. Without that release the join would hang.
  t.join();
  EXPECT_TRUE(second.load());
}

TEST(KeysTest, UncheckableKeyFileIsReported) {
  TempDir dir;
  fs::path notADir = dir.path() / "file";
  writeFile(notADir, "x");
  // Looking up a name beneath a regular file fails with ENOTDIR, not ENOENT. private.key is
  // checked first, so it is the one named.
  auto r = refuseIfAnyKeyFileExists(notADir);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().Message(), "failed to check for an existing private.key: Not a directory");
}

}  // namespace
}  // namespace zz::vaultcrypto
