/*
 * Connects the key-backup operations to App: the dialogs only return a path, and a separate call
 * then exports to it or restores from it. Export, restore and passphrase change each build a set
 * of ports from App and leave the work to vaultcrypto, which so needs no knowledge of App itself.
 */
#include "internal/bind_keybackup.h"

#include "internal/app.h"
#include "internal/bind.h"
#include "internal/bind_vault.h"
#include "internal/vault/file_service.h"
#include "internal/vaultcrypto/backup.h"
#include "internal/vaultcrypto/vault_lock.h"

namespace zz::app {

namespace {

// Shared by both dialogs, so a backup saved with this ending is also shown when restoring.
const std::vector<platform::FileFilter> kKeyBackupFilters = {
    {"Zedizedu key backup (*.zarivakey)", "*.zarivakey"}};

}  // namespace

KeyBackupApi::KeyBackupApi(App& app) : app_(app) {}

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

bool KeyBackupApi::HasKeyBackup() { return vaultcrypto::HasKeyBackup(app_.keyHolder()); }

namespace {

// Nothing is locked here: the two mutexes are passed as pointers for vaultcrypto to use. The
// lambdas hold App by reference, so the ports must not outlive it.
vaultcrypto::KeyBackupPorts portsOf(App& app) {
  vaultcrypto::KeyBackupPorts p;
  p.files = &app.keyHolder();
  // The open vault's search service as UnlockVault sees it: a restore
  // unlocks it with the restored key, a passphrase change hands it the new
  // passphrase.
  p.search = [&app] { return app.vaultApi().searchPort(); };
  // A function and not a value, so the answer reflects the moment it is asked. The vault counts as
  // unlocked while its active passphrase isn't empty.
  p.unlocked = [&app] { return !app.files().activePassphrase().empty(); };
  p.vaultMu = &app.vaultMu();
  p.keysMu = &app.keysMu();
  p.lockPath = [&app](const fs::path& path) { return app.files().lockPath(path); };
  return p;
}

}  // namespace

Result<> KeyBackupApi::ExportKeyBackup(std::string dest, std::string passphrase) {
  return vaultcrypto::ExportKeyBackup(portsOf(app_), dest, passphrase);
}

Result<> KeyBackupApi::ImportKeyBackup(std::string source, std::string passphrase) {
  return vaultcrypto::ImportKeyBackup(portsOf(app_), source, passphrase);
}

Result<> KeyBackupApi::ChangePassphrase(std::string current, std::string next) {
  return vaultcrypto::ChangePassphrase(portsOf(app_), current, next);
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
