// Opening a vault: SetVaultPath of the vault family.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "internal/app.h"
#include "internal/bind_vault.h"
#include "internal/vault/approvals.h"
#include "internal/vault/atomic.h"
#include "internal/vault/file_ops.h"
#include "internal/vault/file_service.h"
#include "internal/vault_change.h"

namespace zz::app {

namespace {

// The folder tests that come before any change: a folder that cannot be read
// or is not a folder fails the opening.
Result<> checkVaultFolder(const fs::path& dir) {
  struct stat sb;
  if (::stat(dir.c_str(), &sb) != 0) {
    return Error(fmt::format("stat {}: {}", dir.string(), std::strerror(errno)))
        .Wrap("vault folder is not accessible");
  }
  if (!S_ISDIR(sb.st_mode)) return Error(fmt::format("vault path is not a folder: {}", dir.string()));
  return {};
}

}  // namespace

fs::path VaultApi::currentVaultPath() {
  std::lock_guard lk(app_.vaultMu());
  return currentVaultPath_;
}

Result<> VaultApi::SetVaultPath(std::string path) {
  // Held for the whole opening, the approval dialog included, so openings,
  // set-up, unlock and lock never interleave.
  std::lock_guard lk(app_.vaultMu());
  fs::path canon = path.empty() ? fs::path() : vault::canonicalVaultPath(path);
  if (canon == currentVaultPath_) return {};

  struct stat sb;
  if (::stat(canon.c_str(), &sb) == 0 && S_ISDIR(sb.st_mode)) TRY(app_.vaultApproval().requireApprovedVault(canon));
  TRY(checkVaultFolder(canon));

  // From here on the opening completes.
  currentVaultPath_ = canon;
  // A vault is locked whenever it is opened, also one unlocked before the
  // user switched away from it.
  app_.files().ClearPassphrase();
  app_.files().SetVaultPath(canon);

  vault::OpenStores stores = app_.openStores();
  app_.files().SetOnChange(vaultChangeHandler({stores.index, stores.embeddings, {}}, canon));
  return {};
}

}  // namespace zz::app
