// The backup pass and the vault identity on the remote.
#include <future>
#include <unordered_set>

#include "base/text.h"
#include "base/timefmt.h"
#include "internal/backup/commands.h"
#include "internal/backup/folders.h"
#include "internal/backup/identity.h"
#include "internal/backup/rclone.h"
#include "internal/backup/split.h"

namespace zz::backup {

namespace {

// The remote's root folder, "name:" followed by a path.
std::string remoteRoot(const std::string& remote, std::string_view path) { return remote + ":" + std::string(path); }

// Each identity has its own folder here, so purging one vault's copies leaves those of the others
// alone.
std::string replacedRoot(const std::string& remote, const std::string& identity) {
  return remoteRoot(remote, std::string(kReplacedFolder) + "/" + identity);
}

// A pass's own folder name: its start in UTC, to the millisecond, so two
// passes of one vault never share one.
std::string passStamp() {
  // One reading of the clock gives both parts, so the milliseconds belong to the second they
  // follow. They are padded to three digits, 7 becoming 007.
  auto now = std::chrono::system_clock::now();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::time_t t = std::chrono::system_clock::to_time_t(now);
  std::tm tm{};
  ::gmtime_r(&t, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%S", &tm);
  return fmt::format("{}.{:03d}Z", buf, static_cast<int>(ms));
}

std::string lastElement(const fs::path& vault) {
  fs::path p = vault.lexically_normal();
  // A path with a closing slash has an empty file name: /v/Notes/ steps up to /v/Notes and gives
  // Notes.
  if (p.filename().empty()) p = p.parent_path();
  return p.filename().string();
}

// rclone's words about a failure, fit for a message.
std::string saidBy(const Error& err) {
  // Only a command that ran and failed carries output. Other errors give an empty string, and
  // withCause then leaves out the parentheses.
  const auto* exit = err.As<ExitFailure>();
  if (!exit) return {};
  return cleanRcloneOutput(base::TrimSpace(exit->errorOutput.empty() ? exit->output : exit->errorOutput));
}

Error withCause(const Error& cause, const std::string& prefix) {
  std::string said = saidBy(cause);
  return cause.WrapAs(said.empty() ? fmt::format("{}: {}", prefix, cause.Message())
                                   : fmt::format("{}: {} ({})", prefix, cause.Message(), said));
}

// The mass-deletion guard's verdict on the two listings: refused when at
// least 10 backed-up files, and more than half of them, are missing from
// the vault.
Result<> massBackupDeleteRefusal(const Result<std::vector<std::string>>& remote,
                                 const Result<std::vector<std::string>>& local) {
  if (!remote) return remote.error();
  // Must stay ahead of the look at the local listing: callers cancel that listing when the remote
  // one is empty, and the error it then holds must not fail the pass.
  if (remote->empty()) return {};
  if (!local) return local.error();
  std::unordered_set<std::string_view> kept(local->begin(), local->end());
  std::size_t missing = 0;
  std::unordered_set<std::string_view> seen;
  for (const auto& path : *remote) {
    // A path listed twice counts once, in the missing files and in the total.
    if (!seen.insert(path).second) continue;
    if (!kept.contains(path)) ++missing;
  }
  const std::size_t total = seen.size();
  // With 30 files, 16 missing is refused (32 > 30) and 15 is not (30 > 30 fails). With 10 files, 9
  // missing stays under the floor of ten.
  if (missing >= 10 && 2 * missing > total) {
    return Error(ErrMassBackupDelete)
        .WrapAs(fmt::format("{} ({} of {} backed-up files)", ErrMassBackupDelete.text, missing, total));
  }
  return {};
}

// Calls its function when it goes.
struct Cancel {
  std::function<void()> f;
  ~Cancel() { f(); }
};

// Picks out rclone.conf and names that go on from it, such as rclone.conf.bak. A line with a slash
// is skipped, as only bare names may reach the deletion.
std::vector<std::string> staleRemoteConfigNames(std::string_view output) {
  std::vector<std::string> names;
  for (std::string_view line : splitAt(output, '\n')) {
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.size() >= 11 && base::HasPrefix(line, "rclone.conf") && line.find('/') == std::string_view::npos) {
      names.emplace_back(line);
    }
  }
  return names;
}

}  // namespace

// The pair says whether an identity file exists and what it holds. A file without a valid identity
// gives true and an empty string, which matches no vault, so the folder is treated as someone
// else's and not as free.
Result<std::pair<bool, std::string>> SyncService::remoteIdentity(const Context& ctx, const std::string& rf) const {
  // The read starts beside the look-up, so that a folder with an identity
  // costs one rclone start, not two; its answer counts only when the
  // look-up found the file, and it is stopped when it did not.
  auto [bounded, cancel] = Context::WithCancel(ctx);
  // The context is copied into the task, while rf is held by reference; that holds because
  // reading.get() below is reached before any return.
  auto reading = std::async(std::launch::async,
                            [&, c = bounded] { return Run(c, opts_.opTimeout, identityReadArgs(rf), false); });
  auto listed = Run(ctx, opts_.opTimeout, identityListArgs(rf), false);
  const bool found = listed && !base::TrimSpace(listed->output).empty();
  // Has to come before the wait, which would otherwise last until the useless read ended by
  // itself.
  if (!found) cancel();
  auto read = reading.get();
  cancel();
  if (!listed) {
    // rclone exits with 3 when the folder does not exist, which here means no identity and not a
    // failure.
    if (exitedWith(listed.error(), 3)) return std::pair<bool, std::string>{false, ""};
    return withCause(listed.error(), fmt::format("failed to check vault identity at {}", rf));
  }
  if (!found) return std::pair<bool, std::string>{false, ""};
  // The file is known to exist, so a failed read must not pass for an empty identity: the caller
  // would divert a vault away from its own backup.
  if (!read) return withCause(read.error(), fmt::format("failed to read vault identity at {}", rf));
  return std::pair<bool, std::string>{true, parseVaultIdentity(read->output).value_or("")};
}

// Lets an empty vault, such as a fresh folder on a new machine, take over the identity of the
// backup with its name. The local check comes first and spares the remote look-up when the vault
// has files. Such a vault never adopts, since its passes would then replace a backup that may
// belong to another vault.
Result<std::pair<bool, std::string>> SyncService::tryAdoptRemoteIdentity(const Context& ctx, const fs::path& vault,
                                                                         const std::string& primary) const {
  auto empty = vaultHasNoUserFiles(vault);
  if (!empty) return empty.error();
  if (!*empty) return std::pair<bool, std::string>{false, ""};
  auto found = remoteIdentity(ctx, primary);
  if (!found) return found.error();
  if (!found->first || found->second.empty()) return std::pair<bool, std::string>{false, ""};
  TRY(persistLocalVaultIdentity(vault, found->second));
  return std::pair<bool, std::string>{true, found->second};
}

// Tries the folder with the vault's name, then that name with the first 8 characters of the
// identity: Notes with aaaaaaaa11111111 tries bk:Notes, then bk:Notes-aaaaaaaa. The first one that
// is free or already carries this identity wins. A free one is returned with claim set, and
// nothing is written to the remote here; the caller claims it after the upload.
Result<RemoteVaultFolder> SyncService::resolveRemoteVaultPath(const Context& ctx, const fs::path& vault,
                                                             const std::string& remote) const {
  const std::string primary = remoteRoot(remote, lastElement(vault));
  auto local = readLocalVaultIdentity(vault);
  if (!local) return local.error();
  std::string identity;
  if (*local) {
    identity = **local;
  } else {
    auto adopted = tryAdoptRemoteIdentity(ctx, vault, primary);
    if (!adopted) return adopted.error();
    // The identity was just read from this folder, so it needs neither a second look-up nor a
    // claim.
    if (adopted->first) return RemoteVaultFolder{primary, adopted->second, false};
    auto made = generateAndPersistVaultIdentity(vault);
    if (!made) return made.error();
    identity = *made;
  }
  // Reading and adopting both refuse identities under 8 characters, so the suffix has its full
  // length.
  const std::string diverted = primary + "-" + identity.substr(0, 8);
  for (const std::string& candidate : {primary, diverted}) {
    auto found = remoteIdentity(ctx, candidate);
    if (!found) return found.error();
    if (!found->first) return RemoteVaultFolder{candidate, identity, true};
    if (found->second == identity) return RemoteVaultFolder{candidate, identity, false};
    if (candidate == primary) {
      log().Warn("remote vault folder is not owned by this vault; diverting", "folder",
                 applog::sanitizeForLog(primary), "divertedTo", applog::sanitizeForLog(diverted));
    }
  }
  return Errorf("remote folders {} and {} both belong to other vaults -- refusing to transfer", base::Quote(primary),
                base::Quote(diverted));
}

// The text goes to a staging path first and is then moved into place, so a write that breaks off
// leaves no partial identity file in the vault's folder, where it would read as another vault's.
Result<> SyncService::writeRemoteIdentity(const Context& ctx, const std::string& rf, const std::string& staged,
                                          const std::string& identity) const {
  auto stored = Run(ctx, opts_.opTimeout, identityWriteArgs(staged), true, encodeVaultIdentity(identity));
  if (stored) stored = Run(ctx, opts_.opTimeout, identityMoveArgs(staged, rf), true);
  if (!stored) return withCause(stored.error(), fmt::format("failed to write vault identity to {}", rf));
  return {};
}

Result<bool> SyncService::remoteHasUserFiles(const Context& ctx, const std::string& folder) const {
  auto listed = Run(ctx, opts_.opTimeout, emptinessListArgs(folder), false);
  if (!listed) {
    // A folder not yet on the remote holds no files; any other failure is reported, because taking
    // it for empty would let an empty vault through.
    if (exitedWith(listed.error(), 3)) return false;
    return withCause(listed.error(), fmt::format("failed to check the backup at {}", folder));
  }
  return !base::TrimSpace(listed->output).empty();
}

Result<bool> SyncService::scopeBackupHasUserFiles(const Context& ctx, const std::string& rf,
                                                  const std::vector<std::string>& scope) const {
  if (scope.empty()) return remoteHasUserFiles(ctx, rf);
  for (const auto& name : scope) {
    auto has = remoteHasUserFiles(ctx, rf + "/" + name);
    if (!has) return has.error();
    if (*has) return true;
  }
  return false;
}

// Serves the vault and the remote alike, with the same filters and the same trimming of lines, so
// that the guard can compare paths as plain strings. A missing folder gives an empty list.
Result<std::vector<std::string>> SyncService::listUserFilesFolders(const Context& ctx, const std::string& path,
                                                                   const std::vector<std::string>& scope) const {
  auto listed = Run(ctx, opts_.opTimeout, scopeListArgs(path, scope), false);
  if (!listed) {
    if (exitedWith(listed.error(), 3)) return std::vector<std::string>{};
    return withCause(listed.error(), fmt::format("failed to list the files at {}", path));
  }
  std::vector<std::string> files;
  for (std::string_view line : splitAt(listed->output, '\n')) {
    line = base::TrimSpace(line);
    if (!line.empty()) files.emplace_back(line);
  }
  return files;
}

Result<> SyncService::checkMassBackupDeleteFolders(const Context& ctx, const fs::path& vault, const std::string& rf,
                                                   const std::vector<std::string>& scope) const {
  // The two listings are independent: the vault's runs beside the remote's.
  auto [bounded, cancel] = Context::WithCancel(ctx);
  auto localListing = std::async(std::launch::async, [&, c = bounded] { return listUserFilesFolders(c, fs::absolute(vault).lexically_normal().string(), scope); });
  auto remote = listUserFilesFolders(bounded, rf, scope);
  // Without remote files, or with a failed remote listing, the verdict no longer depends on the
  // vault's listing, so it is stopped instead of awaited.
  if (!remote || remote->empty()) cancel();
  auto local = localListing.get();
  cancel();
  return massBackupDeleteRefusal(remote, local);
}

// Returns the names found even when deletions fail, so the caller can tell that copies were there.
// One failure does not stop the rest; the messages are joined, one to a line.
std::pair<std::vector<std::string>, std::optional<Error>> SyncService::removeStaleRemoteConfig(
    const Context& ctx, const std::string& rf) const {
  auto listed = Run(ctx, opts_.opTimeout, staleConfigListArgs(rf), false);
  if (!listed) {
    if (exitedWith(listed.error(), 3)) return {{}, std::nullopt};
    return {{}, withCause(listed.error(), fmt::format("failed to list {}/.zedizedu", rf))};
  }
  auto names = staleRemoteConfigNames(listed->output);
  std::vector<std::string> failures;
  for (const auto& name : names) {
    // The name becomes part of a remote path to delete, so one that could point into another
    // folder is refused here, whatever the listing gave.
    if (name.empty() || name.find('/') != std::string::npos) {
      failures.push_back(fmt::format("failed to delete {}: not a bare file name", base::Quote(name)));
      continue;
    }
    auto gone = Run(ctx, opts_.opTimeout, deleteFileArgs(rf, name), true);
    if (!gone) failures.push_back(withCause(gone.error(), fmt::format("failed to delete {}", name)).Message());
  }
  if (failures.empty()) return {names, std::nullopt};
  std::string joined;
  for (const auto& f : failures) joined += (joined.empty() ? "" : "\n") + f;
  return {names, Error(joined)};
}

// Runs the whole pass, and the order matters. Everything that can refuse it comes before the sync,
// the first step that changes the backup: the checks of installation, name, lock and open vault,
// the cleaning of the scope, the choice of the remote folder, the empty-vault check and the
// mass-deletion guard. The claim follows the upload, and the set-aside copies are purged only
// after both succeed, so a failed pass leaves the old versions on the remote.
Result<SyncToCloudResult> SyncService::SyncToCloudForVaultFolders(const Context& ctx, const fs::path& vault,
                                                                 const std::string& remote,
                                                                 const std::vector<std::string>& requested) {
  if (!IsInstalled()) return Error(ErrNotInstalled);
  TRY(validateRemoteName(remote));
  // A second transfer is refused at once and does not queue. The lock is held until the function
  // returns, through the cleanup too.
  std::unique_lock transfer(transferMu_, std::try_to_lock);
  if (!transfer.owns_lock()) return Error(ErrTransferBusy);
  const fs::path open = VaultPath();
  if (!sameVaultPath(vault, open)) {
    return Error(ErrVaultChanged)
        .WrapAs(fmt::format("{} (asked to back up {}, the open vault is {})", ErrVaultChanged.text, vault.string(),
                            open.string()));
  }
  // One deadline covers all steps together; the timeouts given to single commands run inside it.
  auto [pass, cancel] = Context::WithTimeout(ctx, opts_.transferTimeout);
  Cancel cancelAtEnd{cancel};
  const std::string passStart = passStamp();

  std::vector<std::string> scope;
  if (!requested.empty()) {
    // Cleaning fails on a chosen folder that is gone, before any rclone command starts. Were such
    // a folder merely dropped, the scope would quietly shrink.
    auto cleaned = cleanBackupFolders(vault, requested);
    if (!cleaned) return cleaned.error();
    scope = std::move(*cleaned);
  }
  // The mass-deletion guard's listings are read-only and need no identity,
  // so they start now, beside the identity look-up, on the folder it most
  // often picks (the vault's own name); a pass sent elsewhere lists that
  // folder again. They are stopped when the pass returns before using them.
  const std::string primary = remoteRoot(remote, lastElement(vault));
  // Two separate contexts, because either listing may be stopped while the other is still needed.
  auto [localCtx, stopLocal] = Context::WithCancel(pass);
  auto [primaryCtx, stopPrimary] = Context::WithCancel(pass);
  auto localListing = std::async(std::launch::async, [&, c = localCtx] {
    return listUserFilesFolders(c, fs::absolute(vault).lexically_normal().string(), scope);
  });
  auto primaryListing = std::async(std::launch::async, [&, c = primaryCtx] { return listUserFilesFolders(c, primary, scope); });
  // Declared after the futures, so both stop before the futures wait.
  Cancel stopLocalAtEnd{stopLocal}, stopPrimaryAtEnd{stopPrimary};

  auto target = resolveRemoteVaultPath(pass, vault, remote);
  if (!target) return target.error();
  const std::string& rf = target->folder;

  auto empty = scopeHasNoUserFiles(vault, scope);
  if (!empty) return empty.error();
  // The guard below does not cover this case: an emptied vault over a backup of 9 notes misses
  // only 9 files, under its floor of ten, and the sync would delete them all.
  if (*empty) {
    auto backed = scopeBackupHasUserFiles(pass, rf, scope);
    if (!backed) return backed.error();
    if (*backed) return Error(ErrEmptyVaultOverBackup);
  }
  {
    // The pass was diverted, so the early listing describes another vault's folder and must not be
    // weighed.
    if (rf != primary) stopPrimary();
    auto remoteFiles = rf == primary ? primaryListing.get() : listUserFilesFolders(pass, rf, scope);
    // An empty or failed remote listing settles the verdict alone, so the wait in the next line is
    // cut short.
    if (!remoteFiles || remoteFiles->empty()) stopLocal();
    TRY(massBackupDeleteRefusal(remoteFiles, localListing.get()));
  }

  const std::string replaced = replacedRoot(remote, target->identity);
  // Files that the sync would replace or delete are moved to this pass's own folder. It lies under
  // the folder purged below, so a later successful pass also clears what broken-off passes left
  // there.
  auto synced = Run(pass, opts_.transferTimeout, syncArgs(fs::absolute(vault).lexically_normal().string(), rf, replaced + "/" + passStart, scope), true);
  if (!synced) {
    const auto* exit = synced.error().As<ExitFailure>();
    std::string said = exit ? cleanRcloneOutput(base::TrimSpace(exit->output)) : "";
    return synced.error().WrapAs(fmt::format("sync failed: {} ({})", said, synced.error().Message()));
  }
  SyncToCloudResult result;
  result.output = synced->output;
  // The sync's filters leave the identity file out, so it must be written separately. A failure
  // here fails the pass although the files are uploaded, since an unclaimed folder looks free to
  // another vault of the same name.
  if (target->claim) {
    auto claimed = writeRemoteIdentity(pass, rf, replaced + "/" + passStart + ".vault-identity.json", target->identity);
    if (!claimed) {
      return claimed.error().WrapAs(fmt::format(
          "upload succeeded, but claiming {} for this vault failed (a same-named vault could still overwrite it): {}",
          rf, claimed.error().Message()));
    }
  }
  // The pass succeeded: the copies it set aside are no longer needed. Their
  // removal runs beside the search for configuration copies.
  auto purging = std::async(std::launch::async, [&] { return Run(pass, opts_.opTimeout, purgeArgs(replaced), true); });
  auto [found, cleanupFailed] = removeStaleRemoteConfig(pass, rf);
  // Awaited before the results are weighed, and before the shared folder is removed, which works
  // only once this vault's folder in it is gone.
  auto purged = purging.get();
  // The upload already stands, so a failed cleanup is logged and shown in the result's flags but
  // does not fail the pass.
  if (cleanupFailed) {
    log().Warn("stale rclone config cleanup failed", "remote", applog::sanitizeForLog(remote), "err",
               applog::sanitizeForLog(cleanupFailed->Message()));
  }
  // A failed search counts as exposed, because copies cannot be ruled out. Two copies with one
  // deletion failed give exposed true and removed false.
  result.credentialsExposed = !found.empty() || cleanupFailed.has_value();
  result.credentialsRemoved = !found.empty() && !cleanupFailed;

  if (purged) {
    // The shared folder goes too once no other vault's copies are in it;
    // a folder still in use simply stays.
    (void)Run(pass, opts_.opTimeout, rmdirArgs(remoteRoot(remote, kReplacedFolder)), true);
  } else if (!exitedWith(purged.error(), 3)) {
    log().Warn("backup: removing the replaced copies failed", "remote", applog::sanitizeForLog(remote), "err",
               applog::sanitizeForLog(purged.error().Message()));
  }
  return result;
}

Result<SyncToCloudResult> SyncService::SyncToCloudForVault(const Context& ctx, const fs::path& vault,
                                                          const std::string& remote) {
  return SyncToCloudForVaultFolders(ctx, vault, remote, {});
}

// The open vault is read here and again under the lock; if it changes in between, the pass is
// refused with ErrVaultChanged.
Result<SyncToCloudResult> SyncService::SyncToCloud(const Context& ctx, const std::string& remote) {
  return SyncToCloudForVaultFolders(ctx, VaultPath(), remote, {});
}

}  // namespace zz::backup
