// Opening a vault: SetVaultPath of the vault family.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include <fmt/format.h>

#include "internal/adapter_search.h"
#include "internal/app.h"
#include "internal/applog/applog.h"
#include "internal/search/search.h"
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

struct OpenedSearch {
  std::shared_ptr<search::SearchService> svc;
  bool reused = false;
};

// The search service for the vault folder: the current one when it already
// serves that index, else a new one, opened.
Result<OpenedSearch> openVaultSearch(const std::shared_ptr<search::SearchService>& current, const fs::path& vault) {
  fs::path indexDir = vault / ".zedizedu" / "textindex";
  if (current && current->servesOpenIndex(indexDir)) {
    current->SetVaultDir(vault);
    return OpenedSearch{current, true};
  }
  search::SearchOptions opts;
  opts.keys = std::make_shared<SearchKeyCache>();
  auto svc = std::make_shared<search::SearchService>(indexDir, opts);
  svc->SetVaultDir(vault);
  if (auto r = svc->Open(); !r) {
    (void)svc->Close();
    return r.error().Wrap("failed to open the vault's search index");
  }
  return OpenedSearch{svc, false};
}

}  // namespace

vault::OpenStores App::openStores() {
  auto svc = currentSearchSvc();
  vault::OpenStores s;
  if (svc) s.index = std::make_shared<SearchIndexHooks>(svc);
  return s;
}

std::shared_ptr<search::SearchService> App::currentSearchSvc() {
  std::lock_guard lk(vaultMu_);
  return searchSvc_;
}

void App::indexVaultAsync(std::shared_ptr<search::SearchService> svc, const fs::path& vault,
                          std::string logMessage) {
  auto started = svc->IndexVaultAsync(vault.string(), walkReport(logMessage));
  if (!started && !started.error().Is(search::ErrServiceClosed)) {
    applog::Error(logMessage, "err", started.error().Message());
  }
}

std::function<void(Result<>)> App::walkReport(std::string logMessage) {
  return [this, logMessage = std::move(logMessage)](Result<> r) {
    if (!r) {
      if (r.error().Is(search::ErrServiceClosed)) return;  // a later switch or shut-down closed it
      applog::Error(logMessage, "err", r.error().Message());
      if (runtimeReady()) emit("index-error", r.error().Message());
      return;
    }
    if (runtimeReady()) emit("index-success");
  };
}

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
  OpenedSearch opened = TRY(openVaultSearch(app_.searchSvc_, canon));

  // From here on the opening completes; later failures are only logged.
  currentVaultPath_ = canon;
  // A vault is locked whenever it is opened, also one unlocked before the
  // user switched away from it.
  app_.files().ClearPassphrase();
  if (auto prev = app_.searchSvc_) {
    prev->ClearPassphrase();
    if (opened.reused) {
      if (auto r = prev->DiscardEncrypted(); !r) {
        applog::Error("failed to close the discarded encrypted-note search index on vault switch; it is no "
                      "longer searchable",
                      "err", r.error().Message());
      }
    } else {
      (void)prev->Close();
    }
  }
  app_.files().SetVaultPath(canon);
  std::shared_ptr<search::SearchService> svc = opened.svc;
  app_.searchSvc_ = svc;
  if (auto r = svc->EvictEncrypted(encryptedForEviction()); !r) {
    applog::Error("failed to evict encrypted notes from the search index on vault open", "err",
                  r.error().Message());
  }
  app_.indexVaultAsync(svc, canon, "failed to index vault");
  App& app = app_;
  app_.files().SetOnChange(vaultChangeHandler(
      {std::make_shared<SearchChangeIndex>(svc, canon, app_.walkReport("failed to index vault")), nullptr,
       [&app](const fs::path& note) { app.enqueueAutoMaintain(note.string()); }},
      canon));
  return {};
}

}  // namespace zz::app
