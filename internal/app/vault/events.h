#pragma once
// VaultObserver: what happens to the open vault, as the families that keep
// state derived from it hear it. A family observes the vault through
// VaultPorts::observe, usually from its constructor; every hook is optional
// and runs on the thread that made the change.

#include <filesystem>
#include <memory>
#include <optional>

#include "internal/vault/file_ops.h"
#include "internal/vault/integrations.h"
#include "internal/vault/permissions.h"
#include "internal/vaultcrypto/vault_lock.h"

namespace zz::app {

namespace fs = std::filesystem;

class VaultObserver {
 public:
  virtual ~VaultObserver() = default;

  // Another vault opened (the canonical path), with the open-vault lock
  // held: the file service and the note cache serve it already, its index
  // walk has not started. `encrypted` tells which records of derived data
  // hold decrypted content that must go.
  virtual void vaultOpened(const fs::path& /*vault*/, const vaultcrypto::EncryptedTest& /*encrypted*/) {}
  // The vault locks, or another vault is opening: forget what was derived
  // from the vault (caches, pending confirmations). Runs right after the
  // passphrase is cleared.
  virtual void vaultLocking() {}
  // The change handler handed this note (an absolute path) to the index.
  virtual void noteWritten(const fs::path& /*note*/) {}
  // A whole-vault index walk succeeded.
  virtual void vaultWalked() {}

  // The observer's store of per-note records of the open vault (the
  // embeddings): pruned when notes are removed, renamed or encrypted; null
  // while it keeps none.
  virtual std::shared_ptr<vault::EmbeddingHooks> noteRecords() { return nullptr; }
  // What a lock evicts from that store; none: nothing.
  virtual std::optional<vaultcrypto::EmbeddingPort> lockEviction() { return std::nullopt; }
  // The web-host approvals the observer keeps per dashboard note, which the
  // privacy settings list and revoke; null: none.
  virtual vault::DashboardHostApprovals* hostApprovals() { return nullptr; }
  // The web clipper the integration switches start and stop after every
  // save; null: none.
  virtual vault::WebClipperControl* webClipper() { return nullptr; }
};

}  // namespace zz::app
