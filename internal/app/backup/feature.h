#pragma once
// The backup family: the one rclone service of the process, told of every
// vault that opens, and the operations on the user's rclone remotes.

#include <memory>
#include <string>
#include <vector>

#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/vault/events.h"
#include "internal/app/vault/ports.h"
#include "internal/backup/rclone.h"

namespace zz::app {

class BackupFeature final : public Feature, public VaultObserver {
 public:
  // The service keeps rclone's configuration in the host's private
  // configuration folder.
  BackupFeature(Host& host, const VaultPorts& vault);
  BackupFeature(Host& host, backup::Options options);

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  void vaultOpened(const fs::path& vault, const vaultcrypto::EncryptedTest& encrypted) override;

  backup::SyncService& service() { return *svc_; }

  Result<bool> RcloneIsInstalled();
  Result<> RcloneInstall();
  Result<std::vector<std::string>> RcloneListRemotes();
  Result<> RcloneCreateRemote(std::string name, std::string remoteType);
  Result<> RcloneDeleteRemote(std::string name);

 private:
  Host& host_;
  std::shared_ptr<backup::SyncService> svc_;
};

}  // namespace zz::app
