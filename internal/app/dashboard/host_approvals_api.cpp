/*
 * Turns a user's approval of a web host into an entry of the open vault's record, and answers
 * whether such an entry holds. An approval runs through the path guard, the note's parse, the
 * host's normalisation and the source and allow-list checks before the record is written; after
 * that the remote cache is emptied and the event sent. The settings port works on the same record,
 * so a revocation there shows in the next approval check.
 */
#include "internal/app/dashboard/host_approvals_api.h"

#include <fmt/ranges.h>

#include "base/text.h"
#include "base/url.h"
#include "internal/dashboard/hosts.h"
#include "internal/dashboard/parse.h"
#include "internal/vault/guards.h"
#include "internal/vault/note_errors.h"

namespace zz::app {

Result<std::string> normalizeApprovalHost(std::string_view host) {
  std::string_view h = base::TrimSpace(host);
  if (h.empty() || h.find_first_of("/\\?#@ \t") != std::string_view::npos) return Error("invalid host");
  auto url = base::ParseURL("https://" + std::string(h));
  if (!url) return Error("invalid host");
  return dashboard::NormalizeHostPort(*url);
}

Result<> DashboardHostsApi::DashboardApproveHost(std::string dashboardPath, std::string host, bool approve) {
  // Until useFiles is called the vault path is empty, and the guard below must refuse it before
  // files_ is dereferenced.
  const fs::path vault = files_ ? files_->VaultPath() : fs::path();
  const fs::path target = TRY(vault::requireDestructiveTarget(vault, fs::path(dashboardPath)));
  const std::string text = TRY(files_->ReadFile(target));
  const auto parsed = TRY(dashboard::Parse(text));
  const base::Contained rel = vault::vaultRelPath(vault, target);
  if (!rel.ok) return vault::ErrPathOutsideVault;

  const std::string normal = TRY(normalizeApprovalHost(host));
  // Withdrawing passes these same two checks; revokeHost consults neither the sources nor the
  // allow list.
  if (!dashboard::dashboardUsesHost(*parsed, normal)) {
    return Errorf("host {} is not the host of any web source in this dashboard", base::Quote(normal));
  }
  if (!dashboard::HostMatchesAllowList(normal, parsed->AllowHosts)) {
    if (parsed->Problems.empty()) return Errorf("host {} is not listed in dashboard.allowHosts", base::Quote(normal));
    // A faulty entry makes the parser ignore the whole list, so its problems are added to explain
    // the mismatch.
    return Errorf("host {} is not listed in dashboard.allowHosts ({})", base::Quote(normal),
                  fmt::join(parsed->Problems, "; "));
  }
  // The vault the note was guarded in, even if another opens meanwhile.
  TRY(record_.setApproval(vault, rel.rel.generic_string(), normal, approve));
  // Reached only once the record is written: a failed write leaves the cache alone and sends no
  // event.
  cache_.clear();
  if (host_.runtimeReady()) host_.emit("dashboard-updated", target.string());
  return {};
}

Result<fs::path> DashboardHostsApi::dashboardHostsPath() const {
  const fs::path vault = files_ ? files_->VaultPath() : fs::path();
  if (vault.empty()) return vault::ErrNoVaultOpen;
  return dashboard::dashboardHostsFile(vault);
}

bool DashboardHostsApi::isDashboardHostApproved(const std::string& notePath, std::string_view host,
                                                const std::vector<std::string>& allowHosts) {
  const fs::path vault = files_ ? files_->VaultPath() : fs::path();
  if (vault.empty()) return false;
  return record_.approved(vault, notePath, host, allowHosts);
}

void DashboardHostsApi::vaultLocking() {
  cache_.clear();
  notes_.clear();
  record_.set({}, nullptr);
}

Result<std::map<std::string, std::vector<std::string>>> DashboardHostsApi::PermissionsPort::loadHostApprovals(
    const fs::path& vault) {
  return *api_.record_.get(dashboard::dashboardHostsFile(vault));
}

Result<std::map<std::string, std::vector<std::string>>> DashboardHostsApi::PermissionsPort::loadLocalHostApprovals(
    const fs::path& vault) {
  return api_.record_.approvedHere(vault);
}

Result<> DashboardHostsApi::PermissionsPort::revokeHost(const fs::path& vault, const std::string& relativePath,
                                                        const std::string& host) {
  return api_.record_.setApproval(vault, relativePath, host, false);
}

Result<std::string> DashboardHostsApi::PermissionsPort::NormalizeHostPort(std::string_view host) {
  return normalizeApprovalHost(host);
}

}  // namespace zz::app
