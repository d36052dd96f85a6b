#pragma once
// The key-backup family's bound operations: the two file dialogs, whether a
// backup is recorded, export, restore and the passphrase change. The work is
// vaultcrypto's; this family hands it the open vault's locks, key holder and
// search service.

#include <string>

#include "base/error.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/vault/ports.h"
#include "internal/vaultcrypto/backup.h"

namespace zz::app {

inline constexpr const char* kKeyBackupDefaultName = "zariva-zedizedu-key-backup.zarivakey";

class KeyBackupApi {
 public:
  // `ports` reach the open vault (see vaultcrypto::KeyBackupPorts).
  KeyBackupApi(Host& host, vaultcrypto::KeyBackupPorts ports) : host_(host), ports_(std::move(ports)) {}

  // The chosen path, "" when the user cancels.
  Result<std::string> SaveKeyBackupDialog(std::string defaultFilename);
  Result<std::string> OpenKeyBackupDialog();
  bool HasKeyBackup();
  Result<> ExportKeyBackup(std::string dest, std::string passphrase);
  Result<> ImportKeyBackup(std::string source, std::string passphrase);
  Result<> ChangePassphrase(std::string current, std::string next);

 private:
  Host& host_;
  vaultcrypto::KeyBackupPorts ports_;
};

class KeyBackupFeature final : public Feature {
 public:
  KeyBackupFeature(Host& host, vaultcrypto::KeyBackupPorts ports) : api_(host, std::move(ports)) {}
  // Over the open vault's key files.
  KeyBackupFeature(Host& host, const VaultPorts& vault) : KeyBackupFeature(host, vault.keyBackup()) {}
  KeyBackupApi& api() { return api_; }
  void Bind(bridge::Registry& app, bridge::Registry& google) override;

 private:
  KeyBackupApi api_;
};

}  // namespace zz::app
