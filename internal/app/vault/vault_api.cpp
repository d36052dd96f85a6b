/*
 * Runs the bound vault operations against the open vault. Set-up, unlock and lock hold vaultMu
 * while they collect the search and embedding ports and call the key code, so an opening cannot
 * replace the service halfway. Tag edits load a note, write it back and index it again. Once a
 * note is on disk in its new form, index trouble is logged and not returned, since the change
 * itself has succeeded.
 */
#include "internal/app/vault/vault_api.h"

#include <mutex>

#include "base/fs.h"
#include "internal/applog/applog.h"
#include "internal/assistant/note_text.h"
#include "internal/search/search.h"
#include "internal/vault/file_service.h"
#include "internal/vault/frontmatter.h"
#include "internal/vault/guards.h"

namespace zz::app {

namespace {

using LoadedNote = assistant::NoteForRewrite;

// Both tag paths load notes here, so an encrypted note or one in a protected folder is refused
// before anything is written.
Result<LoadedNote> loadNoteForRewrite(vault::FileService& files, const std::string& path) {
  if (path.empty()) return Error("path is required");
  return assistant::loadNoteForSafeRewrite(files, path);
}

// Tags are the one front matter key passed as an update; other keys, such as a title, stay as they
// were in the loaded text.
Result<> writeTags(vault::FileService& files, const LoadedNote& n, const std::vector<std::string>& tags) {
  vault::FrontMatter updates{{"tags", Json(tags)}};
  return files.WriteNote(n.path, n.text, updates, n.body);
}

}  // namespace

Result<vault::TagOpResult> VaultApi::RenameTag(std::string oldTag, std::string newTag) {
  return renameOrMergeTags({oldTag}, newTag);
}

Result<vault::TagOpResult> VaultApi::MergeTags(std::string first, std::string second, std::string target) {
  return renameOrMergeTags({first, second}, target);
}

Result<vault::TagOpResult> VaultApi::renameOrMergeTags(const std::vector<std::string>& sources,
                                                       const std::string& target) {
  // Taken once for the whole run: the callbacks below share this pointer, so the service object
  // lives on even if another vault is opened meanwhile.
  auto svc = vault_.currentSearchSvc();
  vault::FileService& files = vault_.files();
  vault::TagRenamePorts ports;
  if (svc) {
    ports.searchByTag = [svc](const std::string& tag, int limit) -> Result<std::vector<std::string>> {
      auto hits = TRY(svc->SearchByTag(tag, limit));
      std::vector<std::string> paths;
      for (const auto& h : hits) paths.push_back(h.path);
      return paths;
    };
  }
  ports.rewrite = [&files, svc](const std::string& path, const std::set<std::string>& from,
                                const std::string& to) -> Result<vault::Rewrite> {
    LoadedNote n = TRY(loadNoteForRewrite(files, path));
    auto next = vault::renamedTagList(n.tags, from, to);
    // No list means that the note has none of the source tags, for example when the index lags
    // behind the file.
    if (!next) return vault::Rewrite::kNotFound;
    // An unchanged list counts as changed but skips the write and the reindexing.
    if (*next == n.tags) return vault::Rewrite::kChanged;
    TRY(writeTags(files, n, *next));
    if (auto r = svc->IndexNote(n.path.string()); !r) {
      applog::Error("failed to reindex note after tag rename/merge", "path", n.path.string(), "err",
                    r.error().Message());
    }
    return vault::Rewrite::kChanged;
  };
  return vault::renameOrMergeTags(ports, sources, target);
}

Result<std::vector<std::string>> VaultApi::AddNoteTags(std::string path, std::vector<std::string> tags) {
  if (path.empty()) return Error("path is required");
  vault::FileService& files = vault_.files();
  LoadedNote n = TRY(loadNoteForRewrite(files, path));
  std::vector<std::string> next = vault::addedTagList(n.tags, tags);
  TRY(writeTags(files, n, next));
  // Without a search service the tags are still written; there is just no index to update.
  if (auto svc = vault_.currentSearchSvc()) {
    if (auto r = svc->IndexNote(n.path.string()); !r) {
      applog::Error("failed to reindex note after tagging", "err", r.error().Message());
    }
  }
  return next;
}

Result<> VaultApi::SetVaultPath(std::string path) { return vault_.open(path); }

Result<std::string> VaultApi::GetDefaultVaultPath() {
  fs::path dir = TRY(defaultVaultDir());
  TRY(base::mkdirAll(dir, 0755));
  return dir.string();
}

bool VaultApi::HasEncryptionKey() { return vaultcrypto::HasEncryptionKey(vault_.keyHolder()); }

// The passphrase held by the file service is the unlocked state; there is no separate flag.
bool VaultApi::IsVaultUnlocked() { return !vault_.files().activePassphrase().empty(); }

Result<> VaultApi::SetupEncryptionPassphrase(std::string passphrase) {
  // vaultMu comes before keysMu, as the lock order demands, and searchPort() needs vaultMu held.
  // The port stays in a local so that the pointer passed on is valid for the whole call.
  std::lock_guard vault(vault_.vaultMu());
  std::lock_guard keys(vault_.keysMu());
  auto port = vault_.searchPort();
  return vaultcrypto::SetupEncryptionPassphrase(vault_.keyHolder(), port ? &*port : nullptr, passphrase);
}

Result<> VaultApi::UnlockVault(std::string passphrase) {
  std::lock_guard vault(vault_.vaultMu());
  auto port = vault_.searchPort();
  return vaultcrypto::unlockVaultLocked(vault_.keyHolder(), port ? &*port : nullptr, passphrase);
}

Result<> VaultApi::LockVault() {
  // Held until the lock is complete, so the ports and the eviction test all belong to the same
  // vault.
  std::lock_guard vault(vault_.vaultMu());
  auto port = vault_.searchPort();
  auto embeddings = vault_.embeddingPort();
  return vaultcrypto::LockVault(vault_.keyHolder(), vault_.lockForgetters(), port ? &*port : nullptr,
                                embeddings ? &*embeddings : nullptr, vault_.encryptedForEviction());
}

Result<> VaultApi::EncryptNote(std::string path) {
  vault::FileService& files = vault_.files();
  fs::path note = TRY(vault::requireUserPath(files.VaultPath(), path));
  // Tested before the file is touched, so a locked vault gives a message that tells the user what
  // to do.
  if (files.activePassphrase().empty()) return vault::ErrUnlockBeforeEncrypting;
  // A failure here returns with index and embeddings untouched; after it, the steps below only
  // log.
  TRY(files.EncryptFile(note));
  vault::OpenStores stores = vault_.openStores();
  // Removal comes first so that entries made from the plain text are gone before the encrypted
  // note is indexed.
  if (stores.index) {
    if (auto r = stores.index->RemoveSubtree(note); !r) {
      applog::Error("failed to remove encrypted note from search index", "path", note.string(), "err",
                    r.error().Message());
    }
    // The watcher may have indexed the encrypted note before the removal
    // above: index it again so it stays findable as an encrypted note.
    if (auto r = stores.index->IndexNote(note); !r) {
      applog::Warn("failed to index encrypted note", "path", note.string(), "err", r.error().Message());
    }
  }
  if (stores.embeddings) {
    // Its vectors were made from the plain text: they leave the disk now.
    if (auto r = stores.embeddings->RemoveNow(note); !r) {
      applog::Error("failed to remove cached embedding for encrypted note", "path", note.string(), "err",
                    r.error().Message());
    }
  }
  return {};
}

Result<> VaultApi::DecryptNote(std::string path) {
  vault::FileService& files = vault_.files();
  fs::path note = TRY(vault::requireUserPath(files.VaultPath(), path));
  return files.DecryptFile(note);
}

bool VaultApi::IsNoteEncrypted(std::string path) {
  vault::FileService& files = vault_.files();
  auto note = vault::requireUserPath(files.VaultPath(), path);
  // A refused path answers false, not an error: .keys/private.key is reported as not encrypted.
  return note && files.IsFileEncrypted(*note);
}

}  // namespace zz::app
