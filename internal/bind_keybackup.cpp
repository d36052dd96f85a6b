#include "internal/bind_keybackup.h"

#include "internal/app.h"
#include "internal/bind.h"
#include "internal/vault/file_service.h"
#include "internal/vaultcrypto/backup.h"
#include "internal/vaultcrypto/vault_lock.h"

namespace zz::app {

namespace {

const std::vector<platform::FileFilter> kKeyBackupFilters = {
    {"Zedizedu key backup (*.zarivakey)", "*.zarivakey"}};

// The file service seen as the holder of the vault passphrase.
class FileServiceKeyHolder : public vaultcrypto::KeyHolder {
 public:
  explicit FileServiceKeyHolder(vault::FileService& files) : files_(files) {}
  fs::path vaultPath() const override { return files_.VaultPath(); }
  void setPassphrase(const std::string& passphrase) override { files_.SetPassphrase(passphrase); }
  void clearPassphrase() override { files_.ClearPassphrase(); }
  Result<> unlockKey(const fs::path& privateKey, const std::string& passphrase) override {
    return files_.unlockKey(privateKey, passphrase);
  }
  Result<std::string> decryptWithHeldPassphrase(const fs::path&, std::string_view armored) override {
    return files_.decryptContent(std::string(armored));
  }

 private:
  vault::FileService& files_;
};

}  // namespace

KeyBackupApi::KeyBackupApi(App& app) : app_(app), holder_(std::make_unique<FileServiceKeyHolder>(app.files())) {}
KeyBackupApi::~KeyBackupApi() = default;

Result<std::string> KeyBackupApi::SaveKeyBackupDialog(std::string defaultFilename) {
  platform::SaveDialogOptions o;
  o.title = "Save Encryption Key Backup";
  o.defaultFilename = std::move(defaultFilename);
  o.filters = kKeyBackupFilters;
  return app_.saveFileDialog(o);
}

Result<std::string> KeyBackupApi::OpenKeyBackupDialog() {
  platform::OpenDialogOptions o;
  o.title = "Restore Encryption Key From Backup";
  o.filters = kKeyBackupFilters;
  return app_.openFileDialog(o);
}

bool KeyBackupApi::HasKeyBackup() { return vaultcrypto::HasKeyBackup(*holder_); }

namespace {

vaultcrypto::KeyBackupPorts portsOf(App& app, vaultcrypto::KeyHolder& holder) {
  vaultcrypto::KeyBackupPorts p;
  p.files = &holder;
  // The search service joins these ports once App opens one per vault.
  p.search = nullptr;
  p.unlocked = [&app] { return !app.files().activePassphrase().empty(); };
  p.vaultMu = &app.vaultMu();
  p.keysMu = &app.keysMu();
  p.lockPath = [&app](const fs::path& path) { return app.files().lockPath(path); };
  return p;
}

}  // namespace

Result<> KeyBackupApi::ExportKeyBackup(std::string dest, std::string passphrase) {
  return vaultcrypto::ExportKeyBackup(portsOf(app_, *holder_), dest, passphrase);
}

Result<> KeyBackupApi::ImportKeyBackup(std::string source, std::string passphrase) {
  return vaultcrypto::ImportKeyBackup(portsOf(app_, *holder_), source, passphrase);
}

Result<> KeyBackupApi::ChangePassphrase(std::string current, std::string next) {
  return vaultcrypto::ChangePassphrase(portsOf(app_, *holder_), current, next);
}

void bindKeyBackup(Registry& appOps, App& app) {
  appOps.with(app.keyBackupApi())
      .bind("SaveKeyBackupDialog", &KeyBackupApi::SaveKeyBackupDialog)
      .bind("OpenKeyBackupDialog", &KeyBackupApi::OpenKeyBackupDialog)
      .bind("HasKeyBackup", &KeyBackupApi::HasKeyBackup)
      .bind("ExportKeyBackup", &KeyBackupApi::ExportKeyBackup)
      .bind("ImportKeyBackup", &KeyBackupApi::ImportKeyBackup)
      .bind("ChangePassphrase", &KeyBackupApi::ChangePassphrase);
}

}  // namespace zz::app
