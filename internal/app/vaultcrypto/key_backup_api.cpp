/*
 * Shows the save and open dialogs through the host and hands the backup operations to vaultcrypto
 * together with the ports kept since construction. A dialog only returns a path; export and import
 * take it in a separate call, so choosing a file changes nothing by itself.
 */
#include "internal/app/vaultcrypto/key_backup_api.h"

#include "internal/bridge/bridge.h"

namespace zz::app {

namespace {

const std::vector<platform::FileFilter> kKeyBackupFilters = {{"Zedizedu key backup (*.zarivakey)", "*.zarivakey"}};

}  // namespace

Result<std::string> KeyBackupApi::SaveKeyBackupDialog(std::string defaultFilename) {
  platform::SaveDialogOptions o;
  o.title = "Save Encryption Key Backup";
  o.defaultFilename = std::move(defaultFilename);
  o.filters = kKeyBackupFilters;
  return host_.saveFileDialog(o);
}

Result<std::string> KeyBackupApi::OpenKeyBackupDialog() {
  platform::OpenDialogOptions o;
  o.title = "Restore Encryption Key From Backup";
  o.filters = kKeyBackupFilters;
  return host_.openFileDialog(o);
}

// Needs the files port alone, which must be set because it is dereferenced here.
bool KeyBackupApi::HasKeyBackup() { return vaultcrypto::HasKeyBackup(*ports_.files); }

Result<> KeyBackupApi::ExportKeyBackup(std::string dest, std::string passphrase) {
  return vaultcrypto::ExportKeyBackup(ports_, dest, passphrase);
}

Result<> KeyBackupApi::ImportKeyBackup(std::string source, std::string passphrase) {
  return vaultcrypto::ImportKeyBackup(ports_, source, passphrase);
}

Result<> KeyBackupApi::ChangePassphrase(std::string current, std::string next) {
  return vaultcrypto::ChangePassphrase(ports_, current, next);
}

// The strings are the names callers use, so renaming a method must leave its string as it is. The
// second registry gets nothing from this family.
void KeyBackupFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(api_)
      .bind("SaveKeyBackupDialog", &KeyBackupApi::SaveKeyBackupDialog)
      .bind("OpenKeyBackupDialog", &KeyBackupApi::OpenKeyBackupDialog)
      .bind("HasKeyBackup", &KeyBackupApi::HasKeyBackup)
      .bind("ExportKeyBackup", &KeyBackupApi::ExportKeyBackup)
      .bind("ImportKeyBackup", &KeyBackupApi::ImportKeyBackup)
      .bind("ChangePassphrase", &KeyBackupApi::ChangePassphrase);
}

}  // namespace zz::app
