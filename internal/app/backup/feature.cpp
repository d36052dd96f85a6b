#include "internal/app/backup/feature.h"

#include "internal/applog/applog.h"
#include "internal/automation/next_run.h"
#include "internal/automation/scheduler.h"
#include "internal/backup/folders.h"
#include "internal/bridge/bridge.h"
#include "internal/vault/note_errors.h"

namespace zz::app {

void to_json(Json& j, const BackupSyncStatus& s) {
  j = Json::object();
  j["enabled"] = s.Enabled;
  j["remoteName"] = s.RemoteName;
  j["folders"] = s.Folders;
  j["lastRunAt"] = s.LastRunAt;
  j["lastError"] = s.LastError;
  j["credentialsExposed"] = s.CredentialsExposed;
  j["credentialsRemoved"] = s.CredentialsRemoved;
}

BackupFeature::BackupFeature(Host& host, backup::Options options)
    : host_(host), svc_(std::make_shared<backup::SyncService>(std::move(options))) {}

BackupFeature::BackupFeature(Host& host, const VaultPorts& vault)
    : BackupFeature(host, [&host] {
        backup::Options o;
        o.configDir = host.configDir();
        return o;
      }()) {
  vaultPath_ = vault.vaultPath;
  vault.observe(this);
}

void BackupFeature::vaultOpened(const fs::path& vault, const vaultcrypto::EncryptedTest&) { svc_->SetVaultPath(vault); }

void BackupFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(*this)
      .bind("RcloneIsInstalled", &BackupFeature::RcloneIsInstalled)
      .bind("RcloneInstall", &BackupFeature::RcloneInstall)
      .bind("RcloneListRemotes", &BackupFeature::RcloneListRemotes)
      .bind("RcloneCreateRemote", &BackupFeature::RcloneCreateRemote)
      .bind("RcloneDeleteRemote", &BackupFeature::RcloneDeleteRemote)
      .bind("GetBackupSyncStatus", &BackupFeature::GetBackupSyncStatus)
      .bind("ListBackupSyncFolders", &BackupFeature::ListBackupSyncFolders)
      .bind("SetBackupSyncEnabled", &BackupFeature::SetBackupSyncEnabled)
      .bind("SetBackupSyncFolders", &BackupFeature::SetBackupSyncFolders)
      .bind("TriggerBackupSyncNow", &BackupFeature::TriggerBackupSyncNow);
}

void BackupFeature::Start(const Context&) {
  if (auto sched = host_.scheduler()) {
    sched->Register({"backup-sync-periodic", automation::everyInterval(std::chrono::hours(6)),
                     [this](const Context& c) { return runScheduledBackupSync(c); }});
  }
}

Result<bool> BackupFeature::RcloneIsInstalled() { return svc_->IsInstalled(); }

Result<> BackupFeature::RcloneInstall() { return svc_->Install(); }

Result<std::vector<std::string>> BackupFeature::RcloneListRemotes() {
  return svc_->ListRemotes(host_.backgroundContext());
}

Result<> BackupFeature::RcloneCreateRemote(std::string name, std::string remoteType) {
  return svc_->CreateRemote(host_.backgroundContext(), name, remoteType);
}

Result<> BackupFeature::RcloneDeleteRemote(std::string name) {
  return svc_->DeleteRemote(host_.backgroundContext(), name);
}

Result<BackupSyncStatus> BackupFeature::GetBackupSyncStatus() {
  const fs::path vault = openVault();
  backup::BackupSyncConfig config = vault.empty() ? backup::BackupSyncConfig{} : backup::loadBackupSyncConfig(vault);
  BackupSyncStatus status;
  status.Enabled = config.Enabled;
  status.RemoteName = config.RemoteName;
  status.Folders = config.Folders;
  std::lock_guard lock(backupSyncMu_);
  if (backupLastRunAt_ != SysTime{}) status.LastRunAt = FormatRFC3339(backupLastRunAt_, true);
  status.LastError = backupLastErr_;
  status.CredentialsExposed = backupCredentialsExposed_;
  status.CredentialsRemoved = backupCredentialsRemoved_;
  return status;
}

Result<> BackupFeature::SetBackupSyncEnabled(bool enabled, std::string remoteName) {
  const fs::path vault = openVault();
  if (vault.empty()) return Error(vault::ErrNoVaultOpen);
  std::lock_guard lock(settingsMu_);
  auto config = backup::loadBackupSyncConfig(vault);
  config.Enabled = enabled;
  config.RemoteName = std::move(remoteName);
  return backup::saveBackupSyncConfig(vault, config);
}

Result<> BackupFeature::SetBackupSyncFolders(std::vector<std::string> folders) {
  const fs::path vault = openVault();
  if (vault.empty()) return Error(vault::ErrNoVaultOpen);
  std::vector<std::string> scope;
  if (!folders.empty()) {
    auto cleaned = backup::cleanBackupFolders(vault, folders);
    if (!cleaned) return cleaned.error();
    scope = std::move(*cleaned);
  }
  std::lock_guard lock(settingsMu_);
  auto config = backup::loadBackupSyncConfig(vault);
  config.Folders = std::move(scope);
  return backup::saveBackupSyncConfig(vault, config);
}

Result<std::vector<std::string>> BackupFeature::ListBackupSyncFolders() {
  const fs::path vault = openVault();
  if (vault.empty()) return std::vector<std::string>{};
  return backup::listBackupFolders(vault);
}

Result<> BackupFeature::TriggerBackupSyncNow() {
  auto done = syncBackup(host_.backgroundContext());
  if (!done) return done.error();
  return {};
}

Result<backup::SyncToCloudResult> BackupFeature::runBackupSync(const Context& ctx) {
  const fs::path vault = openVault();
  if (vault.empty()) return Error(vault::ErrNoVaultOpen);
  auto config = backup::loadBackupSyncConfig(vault);
  if (!config.Enabled || config.RemoteName.empty()) return Error(backup::ErrBackupNotEnabled);
  return svc_->SyncToCloudForVaultFolders(ctx, vault, config.RemoteName, config.Folders);
}

Result<backup::SyncToCloudResult> BackupFeature::syncBackup(const Context& ctx) {
  bool idle = false;
  if (!backupSyncing_.compare_exchange_strong(idle, true)) return Error(backup::ErrBackupInProgress);
  auto done = runBackupSync(ctx);
  {
    std::lock_guard lock(backupSyncMu_);
    if (done) {
      backupLastRunAt_ = std::chrono::system_clock::now();
      backupLastErr_.clear();
      backupCredentialsExposed_ = done->credentialsExposed;
      backupCredentialsRemoved_ = done->credentialsRemoved;
    } else if (!done.error().Is(backup::ErrBackupNotEnabled) && !done.error().Is(vault::ErrNoVaultOpen)) {
      backupLastRunAt_ = std::chrono::system_clock::now();
      backupLastErr_ = applog::sanitizeForLog(done.error().Message());
    }
  }
  backupSyncing_.store(false);
  return done;
}

Result<> BackupFeature::runScheduledBackupSync(const Context& ctx) {
  auto done = syncBackup(ctx);
  if (!done) {
    const Error& err = done.error();
    if (err.Is(backup::ErrBackupNotEnabled) || err.Is(vault::ErrNoVaultOpen) || err.Is(backup::ErrBackupInProgress)) {
      return {};
    }
    return err;
  }
  host_.log().Info("automatic backup: pass complete");
  return {};
}

}  // namespace zz::app
