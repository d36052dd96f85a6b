#pragma once
// OpenVault: the state of the vault the application has open, and what
// serves it. The file service with its history and note crypto, the guarded
// file operations, the key holder, the open vault's search service, the
// vault approvals with their dialogs, the permission and privacy settings
// and the integration switches, and the two locks that order vault-wide work.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "internal/app/host/host.h"
#include "internal/app/vault/events.h"
#include "internal/app/vault/ports.h"
#include "internal/notecache/notecache.h"
#include "internal/vault/approvals.h"
#include "internal/vault/file_ops.h"
#include "internal/vault/file_service.h"
#include "internal/vault/history.h"
#include "internal/vault/integrations.h"
#include "internal/vault/permissions.h"
#include "internal/vaultcrypto/backup.h"
#include "internal/vaultcrypto/vault_lock.h"

namespace zz::search {
class SearchService;
}

namespace zz::app {

namespace fs = std::filesystem;

class NoteCryptoAdapter;
class ApprovalDialogsAdapter;
class ChangeFeed;

// `zariva-notes` in the home folder's `Documents` when that exists (any
// answer but "does not exist" counts), else in the home folder. Not created.
Result<fs::path> defaultVaultDir();

class OpenVault {
 public:
  explicit OpenVault(Host& host);
  ~OpenVault();
  OpenVault(const OpenVault&) = delete;
  OpenVault& operator=(const OpenVault&) = delete;

  // Opens the folder as the vault: approved (the default vault folder is),
  // canonical, locked, watched, with the change handler over the open stores.
  // The same folder again changes nothing; a failure leaves the open vault as
  // it was.
  Result<> open(const std::string& path);
  // The canonical path of the open vault; empty before the first opening.
  fs::path currentVaultPath();
  // The open vault's Google Docs note cache (its .zedizedu/docscache.json,
  // loaded as the vault opened); null before the first opening.
  std::shared_ptr<notecache::NoteCache> currentNoteCache();

  // Adds an observer of openings, locks, written notes and index walks; they
  // are told in the order they were added. Before start-up only: the list
  // is read afterwards without a lock.
  void observe(VaultObserver* observer) { observers_.push_back(observer); }
  // The integration switches read the Google sign-in's state from here on
  // (the one construction cycle: Google reads the vault's settings too).
  void connect(vault::GoogleConnection* google);
  // What the other families are handed of the vault.
  const VaultPorts& ports() const { return ports_; }

  // The one file service of the process and the guarded operations over it.
  vault::FileService& files() { return *files_; }
  vault::FileOps& fileOps() { return *fileOps_; }
  // The file service as the vault key operations see it.
  vaultcrypto::KeyHolder& keyHolder() { return *keyHolder_; }

  // The open-vault lock: held for a whole opening, set-up, unlock, lock, key
  // backup, restore and passphrase change. First in the lock order.
  std::mutex& vaultMu() { return vaultMu_; }
  // The key-files lock: serialises writers of the files in .keys inside this
  // process. After vaultMu, before the file service's per-path locks.
  std::mutex& keysMu() { return keysMu_; }

  // The search service of the open vault, or null before the first opening;
  // takes vaultMu briefly and never waits for indexing.
  std::shared_ptr<search::SearchService> currentSearchSvc();
  // The search index and embedding store of the open vault; empty while
  // those services are not built.
  vault::OpenStores openStores();
  // The open vault's search service as the key operations see it (also the
  // key backup's); the caller holds vaultMu.
  std::optional<vaultcrypto::SearchPort> searchPort();
  // The observers' store as a lock evicts from it; none without one.
  std::optional<vaultcrypto::EmbeddingPort> embeddingPort();
  // What key backup, restore and the passphrase change reach of the open
  // vault.
  vaultcrypto::KeyBackupPorts keyBackupPorts();
  // Whether an index or embedding record of this path (a file path or a
  // "gdoc://" path) holds decrypted content that must go when the vault
  // locks or another vault opens.
  vaultcrypto::EncryptedTest encryptedForEviction();

  // The approved vault folders, the approval rule with its dialogs, the
  // permission and privacy settings and the integration switches.
  vault::vaultApprovalStore& vaultApprovals() { return *vaultApprovals_; }
  vault::VaultApproval& vaultApproval() { return *vaultApproval_; }
  vault::PermissionsService& permissions() { return *permissions_; }
  vault::IntegrationsService& integrations() { return *integrations_; }
  // What a lock forgets: the observers' vault-derived state.
  vaultcrypto::LockForgetters lockForgetters();

  // Closes the open vault's search service; nothing when none was opened.
  Result<> closeSearchIndex();

 private:
  // Indexes the whole vault in the background; the walk's end is logged on
  // failure with logMessage and told to the UI as "index-success" or
  // "index-error" (nothing when the service was closed meanwhile).
  void indexVaultAsync(std::shared_ptr<search::SearchService> svc, const fs::path& vault, std::string logMessage);
  std::function<void(Result<>)> walkReport(std::string logMessage);

  class GoogleRelay;
  class HostApprovalsRelay;
  class WebClipperRelay;

  // The observers' store of per-note records, or null.
  std::shared_ptr<vault::EmbeddingHooks> noteRecords();
  void notifyLocking();

  Host& host_;
  std::vector<VaultObserver*> observers_;
  // What the integration switches and the privacy settings read of Google
  // and of the observers (the clipper among them).
  std::unique_ptr<GoogleRelay> google_;
  std::unique_ptr<HostApprovalsRelay> hostApprovals_;
  std::unique_ptr<WebClipperRelay> clipper_;
  std::mutex vaultMu_;  // see vaultMu()
  std::mutex keysMu_;   // see keysMu()
  // Guarded by vaultMu_, replaced only by open().
  std::shared_ptr<search::SearchService> searchSvc_;
  fs::path currentVaultPath_;
  // Guards noteCache_, which open() replaces. A leaf lock of its own, so
  // that readers never wait for an opening (which holds vaultMu_ through
  // its dialogs).
  std::mutex noteCacheMu_;
  std::shared_ptr<notecache::NoteCache> noteCache_;
  // Sends "vault-changed" with the paths the change handler saw.
  std::shared_ptr<ChangeFeed> changes_;

  std::unique_ptr<NoteCryptoAdapter> noteCrypto_;
  // The note history outlives the file service that calls it.
  std::unique_ptr<vault::FileServiceHistoryCrypto> historyCrypto_;
  std::unique_ptr<vault::noteHistory> history_;
  std::unique_ptr<vault::FileService> files_;
  std::unique_ptr<vaultcrypto::KeyHolder> keyHolder_;
  std::unique_ptr<vault::FileOps> fileOps_;
  std::unique_ptr<ApprovalDialogsAdapter> approvalDialogs_;
  std::unique_ptr<vault::vaultApprovalStore> vaultApprovals_;
  std::unique_ptr<vault::VaultApproval> vaultApproval_;
  std::unique_ptr<vault::IntegrationsService> integrations_;
  std::unique_ptr<vault::PermissionsService> permissions_;
  VaultPorts ports_;
};

}  // namespace zz::app
