#pragma once
// The web hosts the user approved for each dashboard note: the per-vault
// file .zedizedu/dashboard-hosts.json, its codec, and the process's record
// of it. A note's own allowHosts names the hosts it may read; only an
// approval kept outside the notes lets it read them, so a note's text
// alone never approves a host. The vault's file travels with the vault, so
// it cannot say who approved: a host counts only when this user approved
// it on this machine, in the local record beside the program's settings
// (dashboard-host-approvals.json, by canonical vault path). Hosts only in
// the vault's file are pending.

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/dashboard/parse.h"

namespace zz::dashboard {

namespace fs = std::filesystem;

// Note path (vault-relative, "/") to its approved hosts, in byte order.
using HostApprovalMap = std::map<std::string, std::vector<std::string>>;

// <vault>/.zedizedu/dashboard-hosts.json
fs::path dashboardHostsFile(const fs::path& vaultRoot);

// One JSON object, two spaces of indentation, members in byte order, no
// final line break.
std::string encodeHostApprovals(const HostApprovalMap& approvals);
// Whatever part of the text decodes; nothing for the rest.
HostApprovalMap decodeHostApprovals(std::string_view text);
// The file's approvals; none when it is missing, not a regular file (a
// link is not followed) or unreadable.
HostApprovalMap readHostApprovalsFile(const fs::path& file);

inline constexpr const char* kLocalHostApprovalsFile = "dashboard-host-approvals.json";

// The local record: canonical vault path to its approvals.
using LocalHostApprovals = std::map<std::string, HostApprovalMap>;
std::string encodeLocalHostApprovals(const LocalHostApprovals& approvals);
LocalHostApprovals decodeLocalHostApprovals(std::string_view text);

// The record of one process: the approvals file whose content it holds
// and that content, replaced whole on every change, with a generation that
// rises on every replacement (it keys cached web answers); and the local
// record, read once and replaced whole on every change.
class dashboardHostApprovals {
 public:
  // localFile: the local record; empty: none, so that no host is approved.
  explicit dashboardHostApprovals(fs::path localFile = {}) : localFile_(std::move(localFile)) {}

  // The file's approvals, read at most once per replacement of the record.
  // The map is shared and never changed.
  std::shared_ptr<const HostApprovalMap> get(const fs::path& file);
  // Replaces the record; an empty path and no map reset it.
  void set(const fs::path& file, std::shared_ptr<const HostApprovalMap> approvals);
  std::uint64_t generation() const;

  // The approvals made on this machine for the vault (its canonical path).
  HostApprovalMap approvedHere(const fs::path& vaultRoot);

  // Whether the host is in the dashboard's allowed hosts and approved for
  // the note on this machine.
  bool approved(const fs::path& vaultRoot, const std::string& notePath, std::string_view host,
                const std::vector<std::string>& allowHosts);

  // The one writer of both records: adds (approve) or removes the
  // normalised host for the note, drops the entries of notes that no longer
  // exist and replaces the vault's file (mode 0600, .zedizedu made 0700 and
  // never a link) and the local record (0600 in a 0700 folder) atomically.
  // A failure of the vault's file changes neither; a failure of the local
  // record is returned with the vault's file written.
  Result<> setApproval(const fs::path& vaultRoot, const std::string& notePath, const std::string& host, bool approve);

 private:
  // Guards path_, map_, generation_ and local_; held briefly, never during
  // file access. Taken after writeMu_.
  mutable std::shared_mutex mu_;
  fs::path path_;
  std::shared_ptr<const HostApprovalMap> map_;
  std::uint64_t generation_ = 0;
  const fs::path localFile_;
  std::shared_ptr<const LocalHostApprovals> local_;  // none until read
  // Serialises setApproval from its read of the file to its replacement,
  // so that no approval is lost between writers. Taken before mu_.
  std::mutex writeMu_;
};

// Whether a web source of the dashboard fetches from the host.
bool dashboardUsesHost(const Dashboard& dashboard, std::string_view host);

}  // namespace zz::dashboard
