#pragma once
// Bound operations of the open vault's encryption: set-up of the key pair,
// unlock and lock, and encrypting or decrypting single notes.

#include <filesystem>
#include <optional>
#include <string>

#include "base/error.h"
#include "internal/vault/tags.h"
#include "internal/vaultcrypto/vault_lock.h"

namespace zz::app {

class App;

namespace fs = std::filesystem;

// `zariva-notes` in the home folder's `Documents` when that exists (any
// answer but "does not exist" counts), else in the home folder. Not created.
Result<std::filesystem::path> defaultVaultDir();

class VaultApi {
 public:
  explicit VaultApi(App& app) : app_(app) {}

  // Opens the folder as the vault: approved (the default vault folder is),
  // canonical, locked, watched, with the change handler over the open stores.
  // The same folder again changes nothing; a failure leaves the open vault as
  // it was.
  Result<> SetVaultPath(std::string path);
  // The canonical path of the open vault; empty before the first opening.
  fs::path currentVaultPath();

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

  // Tags across the vault.
  Result<vault::TagOpResult> RenameTag(std::string oldTag, std::string newTag);
  Result<vault::TagOpResult> MergeTags(std::string first, std::string second, std::string target);
  Result<std::vector<std::string>> AddNoteTags(std::string path, std::vector<std::string> tags);

  // Whether an index or embedding record of this path (a file path or a
  // "gdoc://" path) holds decrypted content that must go when the vault
  // locks or another vault opens.
  vaultcrypto::EncryptedTest encryptedForEviction();

  // The open vault's search service as the key operations see it (also the
  // key backup's); the caller holds App's vaultMu.
  std::optional<vaultcrypto::SearchPort> searchPort();

 private:
  Result<vault::TagOpResult> renameOrMergeTags(const std::vector<std::string>& sources, const std::string& target);

  App& app_;
  fs::path currentVaultPath_;  // guarded by App's vaultMu
};

}  // namespace zz::app
