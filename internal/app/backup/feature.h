#pragma once
// The backup family: the one rclone service of the process, told of every
// vault that opens, the operations on the user's rclone remotes, the
// vault's backup settings, the manual pass and the six-hourly job.

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/json.h"
#include "base/timefmt.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/vault/events.h"
#include "internal/app/vault/ports.h"
#include "internal/backup/rclone.h"
#include "internal/backup/settings.h"

namespace zz::app {

// What the UI shows of the backup: the open vault's settings and the
// outcome of the last pass of this process.
struct BackupSyncStatus {
  bool Enabled = false;
  std::string RemoteName;
  std::vector<std::string> Folders;
  std::string LastRunAt;
  std::string LastError;
  bool CredentialsExposed = false;
  bool CredentialsRemoved = false;
};
void to_json(Json& j, const BackupSyncStatus& s);

class BackupFeature : public Feature, public VaultObserver {
 public:
  // The service keeps rclone's configuration in the host's private
  // configuration folder.
  BackupFeature(Host& host, const VaultPorts& vault);
  BackupFeature(Host& host, backup::Options options);

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Registers the job "backup-sync-periodic", every 6 hours.
  void Start(const Context& ctx) override;
  void vaultOpened(const fs::path& vault, const vaultcrypto::EncryptedTest& encrypted) override;

  backup::SyncService& service() { return *svc_; }

  Result<bool> RcloneIsInstalled();
  Result<> RcloneInstall();
  Result<std::vector<std::string>> RcloneListRemotes();
  Result<> RcloneCreateRemote(std::string name, std::string remoteType);
  Result<> RcloneDeleteRemote(std::string name);

  Result<BackupSyncStatus> GetBackupSyncStatus();
  Result<> SetBackupSyncEnabled(bool enabled, std::string remoteName);
  Result<> SetBackupSyncFolders(std::vector<std::string> folders);
  Result<std::vector<std::string>> ListBackupSyncFolders();
  Result<> TriggerBackupSyncNow();

  // One pass behind the busy flag, its outcome recorded for the status.
  Result<backup::SyncToCloudResult> syncBackup(const Context& ctx);
  // The job: backup off, no open vault and a pass already running are
  // nothing to do; any other failure is the job's.
  Result<> runScheduledBackupSync(const Context& ctx);

 protected:
  // One pass for the open vault by its settings.
  virtual Result<backup::SyncToCloudResult> runBackupSync(const Context& ctx);

 private:
  // The open vault's path, waiting for an opening in progress.
  fs::path openVault() const { return vaultPath_ ? vaultPath_() : svc_->VaultPath(); }

  Host& host_;
  std::shared_ptr<backup::SyncService> svc_;
  std::function<fs::path()> vaultPath_;  // none: the service's
  // Held from load to save, so two settings changes never lose one another.
  std::mutex settingsMu_;
  std::atomic<bool> backupSyncing_{false};
  std::mutex backupSyncMu_;  // guards the four below
  SysTime backupLastRunAt_{};
  std::string backupLastErr_;
  bool backupCredentialsExposed_ = false;
  bool backupCredentialsRemoved_ = false;
};

}  // namespace zz::app
