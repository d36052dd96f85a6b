#pragma once
// Bound operations of the open vault's encryption: set-up of the key pair,
// unlock and lock, and encrypting or decrypting single notes.

#include <filesystem>
#include <string>

#include "base/error.h"
#include "internal/vaultcrypto/vault_lock.h"

namespace zz::app {

class App;

// `zariva-notes` in the home folder's `Documents` when that exists (any
// answer but "does not exist" counts), else in the home folder. Not created.
Result<std::filesystem::path> defaultVaultDir();

class VaultApi {
 public:
  explicit VaultApi(App& app) : app_(app) {}

  // The default vault folder, created (0755, with its parents) but not opened.
  Result<std::string> GetDefaultVaultPath();

  bool HasEncryptionKey();
  bool IsVaultUnlocked();
  Result<> SetupEncryptionPassphrase(std::string passphrase);
  Result<> UnlockVault(std::string passphrase);
  Result<> LockVault();
  Result<> EncryptNote(std::string path);
  Result<> DecryptNote(std::string path);
  bool IsNoteEncrypted(std::string path);

  // Whether an index or embedding record of this path (a file path or a
  // "gdoc://" path) holds decrypted content that must go when the vault
  // locks or another vault opens.
  vaultcrypto::EncryptedTest encryptedForEviction();

 private:
  App& app_;
};

}  // namespace zz::app
