#pragma once
// The web hosts the user approved for each dashboard note, as the
// application serves them: the approval from a dashboard's card, the
// approvals file of the open vault and the check of the web sources. The
// process's one record of the approvals (whose setApproval is the one
// writer of the file), one cache of remote answers and one cache of parsed
// vault notes live here; the vault family reaches them as one of its
// observers: its privacy settings list and revoke the approvals, and a lock
// or a vault switch forgets them.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/app/host/host.h"
#include "internal/app/vault/events.h"
#include "internal/dashboard/host_approvals.h"
#include "internal/dashboard/remote_cache.h"
#include "internal/dashboard/vault_reader.h"
#include "internal/vault/file_service.h"
#include "internal/vault/permissions.h"
#include "internal/vaultcrypto/vault_lock.h"

namespace zz::app {

namespace fs = std::filesystem;

class DashboardHostsApi final : public VaultObserver {
 public:
  explicit DashboardHostsApi(Host& host)
      : host_(host), record_(host.configDir() / dashboard::kLocalHostApprovalsFile) {}

  // The open vault's file service; until it is given every operation
  // answers as with no vault open.
  void useFiles(vault::FileService& files) { files_ = &files; }

  // Approves (true) or withdraws (false) the host for the dashboard note,
  // then empties the remote cache and sends "dashboard-updated" with the
  // note's path. The host must be the host of one of the note's web sources
  // and listed in its allowHosts.
  Result<> DashboardApproveHost(std::string dashboardPath, std::string host, bool approve);

  // <vault>/.zedizedu/dashboard-hosts.json, or "no vault is open".
  Result<fs::path> dashboardHostsPath() const;
  // Whether the host is in the dashboard's allowed hosts and approved for
  // the note (its vault-relative path, "/"-separated) on this machine;
  // false with no vault.
  bool isDashboardHostApproved(const std::string& notePath, std::string_view host,
                               const std::vector<std::string>& allowHosts);

  dashboard::dashboardHostApprovals& record() { return record_; }
  dashboard::dashboardRemoteCache& cache() { return cache_; }
  // The notes every read of the vault uses again while their files stay
  // unchanged.
  dashboard::VaultNoteCache& noteCache() { return notes_; }

  // What the settings page lists, revokes and clears.
  vault::DashboardHostApprovals* hostApprovals() override { return &port_; }
  // Empties the remote cache and the note cache and resets the record: what
  // a lock and the opening of a vault forget.
  void vaultLocking() override;

 private:
  class PermissionsPort final : public vault::DashboardHostApprovals {
   public:
    explicit PermissionsPort(DashboardHostsApi& api) : api_(api) {}
    Result<std::map<std::string, std::vector<std::string>>> loadHostApprovals(const fs::path& vault) override;
    Result<std::map<std::string, std::vector<std::string>>> loadLocalHostApprovals(const fs::path& vault) override;
    Result<> revokeHost(const fs::path& vault, const std::string& relativePath, const std::string& host) override;
    void clearRemoteDataCache() override { api_.cache_.clear(); }
    Result<std::string> NormalizeHostPort(std::string_view host) override;

   private:
    DashboardHostsApi& api_;
  };

  Host& host_;
  vault::FileService* files_ = nullptr;
  dashboard::dashboardHostApprovals record_;
  dashboard::dashboardRemoteCache cache_;
  dashboard::VaultNoteCache notes_;
  PermissionsPort port_{*this};
};

// The host text of an approval or a revocation in the form the approvals
// file keeps: trimmed, without path, query, fragment, user or white space,
// lower case, port 443 dropped. "invalid host" for any other text; the
// normalisation's own error for a host it refuses.
Result<std::string> normalizeApprovalHost(std::string_view host);

}  // namespace zz::app
