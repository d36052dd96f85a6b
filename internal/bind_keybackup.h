#pragma once
// The key-backup family of App's bound operations: the two file dialogs,
// whether a backup is recorded, export, restore and the passphrase change.
// The work is vaultcrypto's; this family hands it App's locks and the file
// service.

#include <memory>
#include <string>

#include "base/error.h"

namespace zz::vaultcrypto {
class KeyHolder;
}

namespace zz::app {

class App;

inline constexpr const char* kKeyBackupDefaultName = "zariva-zedizedu-key-backup.zarivakey";

class KeyBackupApi {
 public:
  explicit KeyBackupApi(App& app);
  ~KeyBackupApi();

  // The chosen path, "" when the user cancels.
  Result<std::string> SaveKeyBackupDialog(std::string defaultFilename);
  Result<std::string> OpenKeyBackupDialog();
  bool HasKeyBackup();
  Result<> ExportKeyBackup(std::string dest, std::string passphrase);
  Result<> ImportKeyBackup(std::string source, std::string passphrase);
  Result<> ChangePassphrase(std::string current, std::string next);

 private:
  App& app_;
  std::unique_ptr<vaultcrypto::KeyHolder> holder_;  // the file service as the key holder
};

}  // namespace zz::app
