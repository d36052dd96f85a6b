#pragma once
// STAND-IN(backup): vault backup to a cloud remote through rclone until the
// folder bridges land: its operations answer with their service's
// unavailable text and a scheduled pass finds no vault open. The periodic
// job already tells a pass that had nothing to do from a failure, as the
// real one will need.

#include "base/error.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"

namespace zz::app {

inline constexpr Sentinel ErrBackupNotEnabled{"automatic backup is not enabled, or no remote is selected"};
inline constexpr Sentinel ErrBackupInProgress{"an automatic backup is already in progress"};

class BackupStandIn : public Feature {
 public:
  explicit BackupStandIn(Host& host) : host_(host) {}

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Registers "backup-sync-periodic" every 6 hours.
  void Start(const Context& ctx) override;

  // The job: a pass, where backup switched off, no open vault and a backup
  // already running count as nothing to do; a pass that ran is logged.
  Result<> runScheduledBackupSync(const Context& ctx);
  virtual Result<> backupPass(const Context& ctx);

 private:
  Host& host_;
};

}  // namespace zz::app
