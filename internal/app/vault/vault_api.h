#pragma once
// The vault family's bound operations on the open vault: opening it, the
// default vault folder, set-up of the key pair, unlock and lock, encrypting
// or decrypting single notes, and tags across the vault.

#include <string>
#include <vector>

#include "base/error.h"
#include "internal/app/vault/open_vault.h"
#include "internal/vault/tags.h"

namespace zz::app {

class VaultApi {
 public:
  explicit VaultApi(OpenVault& vault) : vault_(vault) {}

  Result<> SetVaultPath(std::string path);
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

  Result<vault::TagOpResult> RenameTag(std::string oldTag, std::string newTag);
  Result<vault::TagOpResult> MergeTags(std::string first, std::string second, std::string target);
  Result<std::vector<std::string>> AddNoteTags(std::string path, std::vector<std::string> tags);

 private:
  Result<vault::TagOpResult> renameOrMergeTags(const std::vector<std::string>& sources, const std::string& target);

  OpenVault& vault_;
};

}  // namespace zz::app
