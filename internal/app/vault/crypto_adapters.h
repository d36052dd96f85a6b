#pragma once
// Adapters from the vault key library to the file service: the file
// service's NoteCrypto over its own unlocked-key cache, and the KeyHolder
// view of the file service that the lock and unlock operations work on.

#include <filesystem>
#include <memory>

#include "internal/vault/file_service.h"
#include "internal/vault/ports.h"
#include "internal/vaultcrypto/key_cache.h"
#include "internal/vaultcrypto/vault_lock.h"

namespace zz::app {

namespace fs = std::filesystem;

class NoteCryptoAdapter : public vault::NoteCrypto {
 public:
  Result<std::string> EncryptMessage(const fs::path& publicKey, std::string_view plain) override;
  Result<std::string> Decrypt(const fs::path& privateKey, const std::string& passphrase,
                              std::string_view message) override;
  Result<> UnlockKey(const fs::path& privateKey, const std::string& passphrase) override;
  void ClearKeyCache() override;

 private:
  vaultcrypto::UnlockedKeyCache cache_;  // the file service's cache
};

class FileKeyHolder : public vaultcrypto::KeyHolder {
 public:
  FileKeyHolder(vault::FileService& files, vault::NoteCrypto& crypto) : files_(files), crypto_(crypto) {}
  fs::path vaultPath() const override { return files_.VaultPath(); }
  void setPassphrase(const std::string& passphrase) override { files_.SetPassphrase(passphrase); }
  void clearPassphrase() override { files_.ClearPassphrase(); }
  Result<> unlockKey(const fs::path& privateKey, const std::string& passphrase) override {
    return files_.unlockKey(privateKey, passphrase);
  }
  Result<std::string> decryptWithHeldPassphrase(const fs::path& privateKey, std::string_view armored) override {
    return crypto_.Decrypt(privateKey, files_.activePassphrase(), armored);
  }

 private:
  vault::FileService& files_;
  vault::NoteCrypto& crypto_;
};

}  // namespace zz::app
