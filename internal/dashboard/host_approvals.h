#pragma once
// The web hosts the user approved for each dashboard note: the per-vault
// file .zedizedu/dashboard-hosts.json, its codec, and the process's record
// of it. A note's own allowHosts names the hosts it may read; only an
// approval kept outside the notes lets it read them, so a note's text
// alone never approves a host.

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

// The record of one process: the approvals file whose content it holds
// and that content, replaced whole on every change, with a generation that
// rises on every replacement (it keys cached web answers).
class dashboardHostApprovals {
 public:
  // The file's approvals, read at most once per replacement of the record.
  // The map is shared and never changed.
  std::shared_ptr<const HostApprovalMap> get(const fs::path& file);
  // Replaces the record; an empty path and no map reset it.
  void set(const fs::path& file, std::shared_ptr<const HostApprovalMap> approvals);
  std::uint64_t generation() const;

  // Whether the host is in the dashboard's allowed hosts and approved for
  // the note in the file.
  bool approved(const fs::path& file, const std::string& notePath, std::string_view host,
                const std::vector<std::string>& allowHosts);

  // The one writer of the file: adds (approve) or removes the normalised
  // host for the note, drops the entries of notes that no longer exist and
  // replaces the file atomically (mode 0600, .zedizedu made 0700 and never
  // a link). A failure changes neither the file nor what later reads see.
  Result<> setApproval(const fs::path& vaultRoot, const std::string& notePath, const std::string& host, bool approve);

 private:
  // Guards path_, map_ and generation_; held briefly, never during file
  // access. Taken after writeMu_.
  mutable std::shared_mutex mu_;
  fs::path path_;
  std::shared_ptr<const HostApprovalMap> map_;
  std::uint64_t generation_ = 0;
  // Serialises setApproval from its read of the file to its replacement,
  // so that no approval is lost between writers. Taken before mu_.
  std::mutex writeMu_;
};

// Whether a web source of the dashboard fetches from the host.
bool dashboardUsesHost(const Dashboard& dashboard, std::string_view host);

}  // namespace zz::dashboard
