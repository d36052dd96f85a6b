/*
 * Keeps two JSON records of approved hosts, one in the vault's metadata folder and one local to
 * the machine, and answers from the local one whether a note may read a host. Readers copy a
 * shared pointer to an unchanging map under mu_ and use it after the lock is released; a change
 * swaps the pointer and raises the generation. setApproval rereads both files under writeMu_,
 * writes the vault's file and then the local one. Decoding skips malformed entries instead of
 * failing.
 */
#include "internal/dashboard/host_approvals.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "base/url.h"
#include "internal/dashboard/hosts.h"
#include "internal/vault/atomic.h"

namespace zz::dashboard {

fs::path dashboardHostsFile(const fs::path& vaultRoot) { return vault::metaPath(vaultRoot, "dashboard-hosts.json"); }

std::string encodeHostApprovals(const HostApprovalMap& approvals) {
  Json j = Json::object();
  for (const auto& [note, hosts] : approvals) j[note] = base::ArrayOf(hosts);  // the map is in byte order
  return DumpJson(j, 2);
}

HostApprovalMap decodeHostApprovals(std::string_view text) {
  HostApprovalMap out;
  auto j = ParseJson(text);
  if (!j || !j->is_object()) return out;
  for (const auto& [note, hosts] : j->items()) {
    // Each entry is judged by itself, so {"b.md":5,"c.md":["x.test",7]} yields c.md with x.test
    // alone. An array without strings still gives its note an empty list, which matches no host.
    if (!hosts.is_array()) continue;
    std::vector<std::string> list;
    for (const Json& h : hosts) {
      if (h.is_string()) list.push_back(h.get<std::string>());
    }
    out[note] = std::move(list);
  }
  return out;
}

std::string encodeLocalHostApprovals(const LocalHostApprovals& approvals) {
  Json j = Json::object();
  for (const auto& [vault, notes] : approvals) {
    Json v = Json::object();
    for (const auto& [note, hosts] : notes) v[note] = base::ArrayOf(hosts);
    j[vault] = std::move(v);
  }
  return DumpJson(j, 2);
}

LocalHostApprovals decodeLocalHostApprovals(std::string_view text) {
  LocalHostApprovals out;
  auto j = ParseJson(text);
  if (!j || !j->is_object()) return out;
  for (const auto& [vault, notes] : j->items()) {
    // Turned back into text so that the inner object goes through the same decoder and the same
    // skipping rules as the vault's file.
    if (notes.is_object()) out[vault] = decodeHostApprovals(DumpJson(notes));
  }
  return out;
}

HostApprovalMap readHostApprovalsFile(const fs::path& file) {
  struct stat st {};
  if (::lstat(file.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return {};
  auto text = base::readWholeFile(file);
  if (!text) return {};
  return decodeHostApprovals(*text);
}

std::shared_ptr<const HostApprovalMap> dashboardHostApprovals::get(const fs::path& file) {
  {
    std::shared_lock lk(mu_);
    // A null map marks a reset record; an empty map is a valid cached answer. The lock ends with
    // this block because set takes the same mutex exclusively.
    if (map_ && path_ == file) return map_;
  }
  auto fresh = std::make_shared<const HostApprovalMap>(readHostApprovalsFile(file));
  set(file, fresh);
  return fresh;
}

void dashboardHostApprovals::set(const fs::path& file, std::shared_ptr<const HostApprovalMap> approvals) {
  std::unique_lock lk(mu_);
  path_ = file;
  map_ = std::move(approvals);
  if (file.empty()) local_.reset();  // read again at the next use
  ++generation_;
}

std::uint64_t dashboardHostApprovals::generation() const {
  std::shared_lock lk(mu_);
  return generation_;
}

HostApprovalMap dashboardHostApprovals::approvedHere(const fs::path& vaultRoot) {
  std::shared_ptr<const LocalHostApprovals> local;
  {
    std::shared_lock lk(mu_);
    local = local_;
  }
  // A missing, linked or unreadable file counts as an empty record, and that result is cached too,
  // until a reset or a completed setApproval replaces it.
  if (!local) {
    LocalHostApprovals read;
    struct stat st {};
    if (!localFile_.empty() && ::lstat(localFile_.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
      if (auto text = base::readWholeFile(localFile_)) read = decodeLocalHostApprovals(*text);
    }
    local = std::make_shared<const LocalHostApprovals>(std::move(read));
    std::unique_lock lk(mu_);
    // Another thread may have stored a record while this one was reading; the stored one stays, so
    // an older read cannot displace what setApproval has just written.
    if (!local_) local_ = local;
  }
  // The key is compared as plain text, so callers must pass the same spelling of the path that
  // setApproval was given.
  auto it = local->find(vaultRoot.string());
  return it == local->end() ? HostApprovalMap{} : it->second;
}

bool dashboardHostApprovals::approved(const fs::path& vaultRoot, const std::string& notePath, std::string_view host,
                                      const std::vector<std::string>& allowHosts) {
  if (!HostMatchesAllowList(host, allowHosts)) return false;
  const HostApprovalMap here = approvedHere(vaultRoot);
  auto it = here.find(notePath);
  return it != here.end() && HostMatchesAllowList(host, it->second);
}

Result<> dashboardHostApprovals::setApproval(const fs::path& vaultRoot, const std::string& notePath,
                                             const std::string& host, bool approve) {
  std::lock_guard write(writeMu_);
  const fs::path file = dashboardHostsFile(vaultRoot);
  // The entries of notes that still exist, with the host set or cleared.
  auto update = [&](HostApprovalMap next) {
    for (auto it = next.begin(); it != next.end();) {
      struct stat st {};
      // The note being changed is kept without looking at the disk. For the others stat follows
      // links, so a linked note survives as long as its target can be reached.
      if (it->first != notePath && ::stat((vaultRoot / fs::path(it->first)).c_str(), &st) != 0) {
        it = next.erase(it);
      } else {
        ++it;
      }
    }
    std::vector<std::string> hosts;
    if (auto it = next.find(notePath); it != next.end()) {
      for (const std::string& h : it->second) {
        // Dropping every equal entry before adding the host back keeps the list free of
        // duplicates. The whole text is compared, port included, so "feed.test:443" would not
        // remove "feed.test"; the host must already be normalised.
        if (!base::EqualFold(h, host)) hosts.push_back(h);
      }
    }
    if (approve) hosts.push_back(host);
    std::sort(hosts.begin(), hosts.end());
    if (hosts.empty()) {
      next.erase(notePath);
    } else {
      next[notePath] = std::move(hosts);
    }
    return next;
  };
  // Read afresh: the files, not the records, are what this write builds on.
  set({}, nullptr);
  HostApprovalMap next = update(*get(file));
  LocalHostApprovals local;
  if (!localFile_.empty()) {
    auto text = base::readWholeFile(localFile_);
    if (text) {
      // Only a missing file may count as empty. Going on after another read error would replace
      // the record with this vault's entries alone and lose those of the other vaults.
      local = decodeLocalHostApprovals(*text);
    } else if (!base::isNotExist(text.error())) {
      return text.error().Wrap("failed to read the dashboard host approvals");
    }
  }
  set({}, nullptr);
  // The reset above discards the content that get cached before the write, so if a step from here
  // on fails, the next reader goes back to the disk.
  TRY(vault::EnsureMetaDir(vaultRoot));
  TRY(base::atomicWriteFile(file, encodeHostApprovals(next), 0600));
  set(file, std::make_shared<const HostApprovalMap>(std::move(next)));
  if (localFile_.empty()) return {};
  // Indexing adds an empty entry for a vault not seen before; the erase below removes it again if
  // no approvals remain.
  HostApprovalMap here = update(local[vaultRoot.string()]);
  if (here.empty()) {
    local.erase(vaultRoot.string());
  } else {
    local[vaultRoot.string()] = std::move(here);
  }
  TRY(base::EnsurePrivateDir(localFile_.parent_path()));
  TRY(base::atomicWriteFile(localFile_, encodeLocalHostApprovals(local), 0600));
  std::unique_lock lk(mu_);
  local_ = std::make_shared<const LocalHostApprovals>(std::move(local));
  ++generation_;
  return {};
}

bool dashboardUsesHost(const Dashboard& dashboard, std::string_view host) {
  for (const Widget& w : dashboard.Widgets) {
    if (!w.Source || w.Source->URL.empty()) continue;
    auto url = base::ParseURL(w.Source->URL);
    if (!url) continue;
    auto normal = NormalizeHostPort(*url);
    if (normal && HostMatchesAllowList(host, {*normal})) return true;
  }
  return false;
}

}  // namespace zz::dashboard
