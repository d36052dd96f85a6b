#include "internal/app/backup/feature.h"

#include "internal/bridge/bridge.h"

namespace zz::app {

BackupFeature::BackupFeature(Host& host, backup::Options options)
    : host_(host), svc_(std::make_shared<backup::SyncService>(std::move(options))) {}

BackupFeature::BackupFeature(Host& host, const VaultPorts& vault)
    : BackupFeature(host, [&host] {
        backup::Options o;
        o.configDir = host.configDir();
        return o;
      }()) {
  vault.observe(this);
}

void BackupFeature::vaultOpened(const fs::path& vault, const vaultcrypto::EncryptedTest&) { svc_->SetVaultPath(vault); }

void BackupFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(*this)
      .bind("RcloneIsInstalled", &BackupFeature::RcloneIsInstalled)
      .bind("RcloneInstall", &BackupFeature::RcloneInstall)
      .bind("RcloneListRemotes", &BackupFeature::RcloneListRemotes)
      .bind("RcloneCreateRemote", &BackupFeature::RcloneCreateRemote)
      .bind("RcloneDeleteRemote", &BackupFeature::RcloneDeleteRemote);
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

}  // namespace zz::app
