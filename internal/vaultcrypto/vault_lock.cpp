/*
 * Moves the open vault between no key, locked and unlocked, and encrypts or decrypts text with its
 * key. The functions keep no state of their own: the passphrase lives in KeyHolder and the key
 * files on disk, and search and embeddings are reached through optional ports. Set-up and unlock
 * change the holder first and tell search only after that succeeded. Locking drops the passphrase
 * first and cleans up afterwards, so a failed clean-up cannot leave the vault open.
 */
#include "internal/vaultcrypto/vault_lock.h"

#include <sys/stat.h>

#include <vector>

#include "internal/applog/applog.h"
#include "internal/vault/note_errors.h"
#include "internal/vaultcrypto/errors.h"
#include "internal/vaultcrypto/keys.h"
#include "internal/vaultcrypto/passphrase.h"
#include "internal/vaultcrypto/pgp.h"

namespace zz::vaultcrypto {

namespace {

KeyFilesPresent present(const KeyHolder& files) {
  fs::path vault = files.vaultPath();
  if (vault.empty()) return {};
  return keyFilesPresent(vault);
}

}  // namespace

bool HasEncryptionKey(const KeyHolder& files) { return present(files).both(); }
bool hasAnyEncryptionKeyFile(const KeyHolder& files) { return present(files).any(); }

Result<> SetupEncryptionPassphrase(KeyHolder& files, const SearchPort* search, const std::string& passphrase) {
  fs::path vault = files.vaultPath();
  if (vault.empty()) return zz::vault::ErrNoVaultOpen;
  TRY(ValidateNewPassphrase(passphrase));
  // One leftover file is enough to refuse, so half of an older pair is not replaced by a new key
  // that could not open its notes.
  if (keyFilesPresent(vault).any()) return ErrKeyAlreadySetUp;
  TRY(GeneratePGPKeys(vault, kKeyUserName, kKeyUserComment, kKeyUserEmail, passphrase));
  files.setPassphrase(passphrase);
  if (search && search->setPassphrase) search->setPassphrase(passphrase);
  // A new key pair has no encrypted notes yet: nothing to index.
  return {};
}

Result<> unlockVaultLocked(KeyHolder& files, const SearchPort* search, const std::string& passphrase) {
  fs::path vault = files.vaultPath();
  if (vault.empty()) return zz::vault::ErrNoVaultOpen;
  KeyFilesPresent keys = keyFilesPresent(vault);
  if (!keys.both()) {
    // Part of a pair is reported apart from no key at all, because the user then has to restore a
    // file, not set up a key.
    if (keys.any()) {
      return Error("the vault's encryption key files are incomplete or missing -- restore them from a key backup");
    }
    return ErrNoKeySetUp;
  }
  // Nothing reaches the search service until the key has opened, so a wrong passphrase leaves
  // search as it was.
  if (auto r = files.unlockKey(privateKeyPath(vault), passphrase); !r) {
    if (r.error().Is(ErrIncorrectPassphrase)) return Error("incorrect passphrase");
    return r.error().Wrap("failed to unlock the vault");
  }
  if (search) {
    if (search->setPassphrase) search->setPassphrase(passphrase);
    if (search->warmKey) {
      // Warming only saves time later: a failure is logged, and the unlock still succeeds and
      // indexing still starts.
      if (auto w = search->warmKey(); !w) {
        applog::Warn("failed to pre-unwrap the vault key for search indexing", "err", w.error());
      }
    }
    // Comes last, so that the indexing run finds the passphrase already set and the key, if
    // possible, already unwrapped.
    if (search->reindexInBackground) search->reindexInBackground();
  }
  return {};
}

Result<> LockVault(KeyHolder& files, const LockForgetters& forget, const SearchPort* search,
                   const EmbeddingPort* embeddings, const EncryptedTest& encrypted) {
  // From here on the vault is locked, whatever fails afterwards.
  files.clearPassphrase();
  for (const auto& f : {forget.dashboardCache, forget.hostApprovals, forget.tagRenames}) {
    if (f) f();
  }
  if (search && search->clearPassphrase) search->clearPassphrase();

  std::vector<Error> failed;
  // Runs one eviction and records its failure without returning, so the remaining steps still run.
  // An empty function counts as a service that is not there.
  auto step = [&](const auto& fn, const char* logMessage, auto&&... args) {
    if (!fn) return;
    if (auto r = fn(args...); !r) {
      applog::Error(logMessage, "err", r.error());
      failed.push_back(r.error());
    }
  };
  if (embeddings) {
    step(embeddings->evictEncrypted, "failed to evict encrypted embeddings on lock", encrypted);
    step(embeddings->evictMissing, "failed to evict missing embeddings on lock");
  }
  if (search) {
    step(search->evictEncrypted, "failed to evict encrypted notes from search index on lock", encrypted);
    step(search->discardEncrypted, "failed to discard the encrypted-note search index on lock");
  }
  // Returns success only when no step failed. Otherwise the messages are joined one per line, and
  // the first error is the one that gets wrapped.
  if (failed.empty()) return {};
  std::string joined;
  for (const Error& e : failed) joined += (joined.empty() ? "" : "\n") + e.Message();
  return failed.front().WrapAs("the vault is locked, but clearing decrypted content from the search data failed: " +
                               joined);
}

// Uses just the public key file, so it works on a locked vault too.
Result<std::string> encryptWithVaultKey(const KeyHolder& files, std::string_view plain) {
  fs::path vault = files.vaultPath();
  if (vault.empty()) return zz::vault::ErrNoVaultOpen;
  return EncryptMessage(publicKeyPath(vault), plain);
}

Result<std::string> decryptWithVaultKey(KeyHolder& files, std::string_view armored) {
  fs::path vault = files.vaultPath();
  if (vault.empty()) return zz::vault::ErrNoVaultOpen;
  fs::path key = privateKeyPath(vault);
  struct stat st {};
  // Any failure of stat counts as locked, and it is tested before the holder is asked, so a key
  // still in the cache does not stand in for a missing file.
  if (::stat(key.c_str(), &st) != 0) return ErrVaultLocked;
  auto plain = files.decryptWithHeldPassphrase(key, armored);
  if (plain) return plain;
  // While locked the held passphrase is empty and is rejected like a wrong one, so both cases end
  // as ErrVaultLocked. What remains is blamed on the message.
  if (plain.error().Is(ErrIncorrectPassphrase)) return ErrVaultLocked;
  return corruptContent(plain.error());
}

}  // namespace zz::vaultcrypto
