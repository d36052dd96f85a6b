#pragma once
// The key-backup family of App's bound operations: the two file dialogs,
// whether a backup is recorded, export, restore and the passphrase change.
// The work is vaultcrypto's; this family hands it App's locks, the vault key
// holder and the open vault's search service.

#include <string>

#include "base/error.h"

namespace zz::app {

class App;

inline constexpr const char* kKeyBackupDefaultName = "zariva-zedizedu-key-backup.zarivakey";

class KeyBackupApi {
 public:
  explicit KeyBackupApi(App& app);

  // The chosen path, "" when the user cancels.
  Result<std::string> SaveKeyBackupDialog(std::string defaultFilename);
  Result<std::string> OpenKeyBackupDialog();
  bool HasKeyBackup();
  Result<> ExportKeyBackup(std::string dest, std::string passphrase);
  Result<> ImportKeyBackup(std::string source, std::string passphrase);
  Result<> ChangePassphrase(std::string current, std::string next);

 private:
  App& app_;
};

}  // namespace zz::app
