#pragma once
// The encryption state of the open vault: set-up of the key pair, unlock,
// lock with the eviction of decrypted content, and the vault-key operations
// for cloud documents. The open vault holds its lock (and, for set-up, its
// key-files lock) around these and adapts its services to the ports below;
// a service that is not open is an empty std::function or a null pointer.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zz::vaultcrypto {

namespace fs = std::filesystem;

// What the file service offers: it holds the passphrase and owns the
// unlocked-key cache. Passphrase changes also empty that cache.
class KeyHolder {
 public:
  virtual ~KeyHolder() = default;
  virtual fs::path vaultPath() const = 0;  // empty while no vault is open
  virtual void setPassphrase(const std::string& passphrase) = 0;
  virtual void clearPassphrase() = 0;
  // Unwraps the key through the cache and, on success, holds the passphrase.
  virtual Result<> unlockKey(const fs::path& privateKey, const std::string& passphrase) = 0;
  // Decrypts with the cache and the held passphrase (empty while locked).
  virtual Result<std::string> decryptWithHeldPassphrase(const fs::path& privateKey, std::string_view armored) = 0;
};

// Whether the record of this path (a file path or a "gdoc://" path) holds
// decrypted content that must go when the vault locks.
using EncryptedTest = std::function<bool(const std::string& path)>;

// The search service of the open vault.
struct SearchPort {
  std::function<void(const std::string& passphrase)> setPassphrase;
  std::function<void()> clearPassphrase;
  std::function<Result<>()> warmKey;  // unwrap into its own cache now
  // Whole-vault indexing in the background (its failure logged as "failed
  // to reindex vault after unlock"); does not wait.
  std::function<void()> reindexInBackground;
  std::function<Result<>(const EncryptedTest&)> evictEncrypted;  // also notes whose file is gone
  std::function<Result<>()> discardEncrypted;                    // the in-memory index of encrypted notes
};

// The embedding store of the open vault.
struct EmbeddingPort {
  std::function<Result<>(const EncryptedTest&)> evictEncrypted;
  std::function<Result<>()> evictMissing;  // records of notes whose files are gone
};

// Process-wide caches of vault-derived data that a lock forgets, in order:
// the dashboards' remote data, their host approvals, the assistant's pending
// tag-rename confirmations.
struct LockForgetters {
  std::function<void()> dashboardCache;
  std::function<void()> hostApprovals;
  std::function<void()> tagRenames;
};

// Both key files in the open vault's .keys; false with no vault open.
bool HasEncryptionKey(const KeyHolder& files);
bool hasAnyEncryptionKeyFile(const KeyHolder& files);

// Creates the key pair with the passphrase and unlocks with it. The caller
// holds the open-vault lock and the key-files lock.
Result<> SetupEncryptionPassphrase(KeyHolder& files, const SearchPort* search, const std::string& passphrase);

// Unlocks with the passphrase (any text is tried; no rules apply). The
// caller holds the open-vault lock.
Result<> unlockVaultLocked(KeyHolder& files, const SearchPort* search, const std::string& passphrase);

// Forgets the passphrase and every cache first, so the vault ends locked
// whatever fails; then evicts decrypted content from the embeddings and the
// search index, running every step and joining their failures. The caller
// holds the open-vault lock.
Result<> LockVault(KeyHolder& files, const LockForgetters& forget, const SearchPort* search,
                   const EmbeddingPort* embeddings, const EncryptedTest& encrypted);

// Encrypts to the open vault's public key; needs no unlock.
Result<std::string> encryptWithVaultKey(const KeyHolder& files, std::string_view plain);
// ErrVaultLocked when the key file is missing, the vault is locked or the
// held passphrase no longer opens the key; any other failure is
// ErrCorruptContent with the cause's text.
Result<std::string> decryptWithVaultKey(KeyHolder& files, std::string_view armored);

}  // namespace zz::vaultcrypto
