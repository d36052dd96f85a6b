/*
 * Binds and carries out the vault operations that concern keys, single-note encryption and tags. A
 * path from the UI first goes through requireUserPath, and the later steps use the path it
 * returns. Changes go to the file first and to the search index after it, so a failed index update
 * is logged and does not undo or fail the operation. Set-up, unlock and lock hold App's vaultMu
 * while they build a search port and hand it to the vaultcrypto functions.
 */
#include "internal/bind_vault.h"

#include <sys/stat.h>

#include <cerrno>
#include <mutex>

#include "base/userdirs.h"
#include "internal/adapter_crypto.h"
#include "internal/adapter_search.h"
#include "internal/app.h"
#include "internal/applog/applog.h"
#include "internal/bind.h"
#include "internal/bridge.h"
#include "internal/vault/file_ops.h"
#include "internal/vault/file_service.h"
#include "base/fs.h"
#include "internal/vault/frontmatter.h"
#include "internal/vault/guards.h"
#include "internal/search/search.h"

namespace zz::app {

void bindVault(Registry& appOps, App& app) {
  auto b = appOps.with(app.vaultApi());
  b.bind("SetVaultPath", &VaultApi::SetVaultPath);
  b.bind("GetDefaultVaultPath", &VaultApi::GetDefaultVaultPath);
  b.bind("HasEncryptionKey", &VaultApi::HasEncryptionKey);
  b.bind("IsVaultUnlocked", &VaultApi::IsVaultUnlocked);
  b.bind("SetupEncryptionPassphrase", &VaultApi::SetupEncryptionPassphrase);
  b.bind("UnlockVault", &VaultApi::UnlockVault);
  b.bind("LockVault", &VaultApi::LockVault);
  b.bind("EncryptNote", &VaultApi::EncryptNote);
  b.bind("DecryptNote", &VaultApi::DecryptNote);
  b.bind("IsNoteEncrypted", &VaultApi::IsNoteEncrypted);
  b.bind("RenameTag", &VaultApi::RenameTag);
  b.bind("MergeTags", &VaultApi::MergeTags);
  b.bind("AddNoteTags", &VaultApi::AddNoteTags);
}

namespace {

// A note read for a rewrite of its front matter: plain notes inside the
// vault and outside its protected folders only.
struct LoadedNote {
  fs::path path;
  std::string text;
  vault::ParsedNote parsed;
  std::vector<std::string> tags;
};

// Checks for encryption before reading, so encrypted content never reaches the front matter
// parser.
Result<LoadedNote> loadNoteForRewrite(vault::FileService& files, const std::string& path) {
  LoadedNote n;
  n.path = TRY(vault::requireUserPath(files.VaultPath(), path));
  if (files.IsFileEncrypted(n.path)) return vault::ErrNoteEncrypted;
  n.text = TRY(files.ReadFile(n.path));
  n.parsed = vault::ParseFrontMatter(n.text);
  // Tags count only when they form an array, and entries that are not strings are passed over: [a,
  // 3, b] loads as a and b, and a single plain string loads as no tags.
  if (auto it = n.parsed.frontMatter.find("tags"); it != n.parsed.frontMatter.end() && it->second.is_array()) {
    for (const auto& t : it->second) {
      if (t.is_string()) n.tags.push_back(t.get<std::string>());
    }
  }
  return n;
}

// The updates hold the tags key alone; the text and body are those loaded earlier, so load and
// write should stay close together.
Result<> writeTags(vault::FileService& files, const LoadedNote& n, const std::vector<std::string>& tags) {
  vault::FrontMatter updates{{"tags", Json(tags)}};
  return files.WriteNote(n.path, n.text, updates, n.parsed.body);
}

}  // namespace

Result<vault::TagOpResult> VaultApi::RenameTag(std::string oldTag, std::string newTag) {
  return renameOrMergeTags({oldTag}, newTag);
}

Result<vault::TagOpResult> VaultApi::MergeTags(std::string first, std::string second, std::string target) {
  return renameOrMergeTags({first, second}, target);
}

// Supplies the two ports that the shared rename code works through: one finds the notes carrying a
// tag, the other rewrites one note. A rename is a merge with one source; merging x and y into z
// passes {x, y} and z.
Result<vault::TagOpResult> VaultApi::renameOrMergeTags(const std::vector<std::string>& sources,
                                                       const std::string& target) {
  auto svc = app_.currentSearchSvc();
  vault::FileService& files = app_.files();
  vault::TagRenamePorts ports;
  // Without a search service the port stays unset, as there is no index to find tagged notes with.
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
    // No list back means the note is reported as kNotFound and the file is left alone.
    if (!next) return vault::Rewrite::kNotFound;
    // An unchanged list still counts as kChanged, but skips the write and the reindex.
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

// Needs no search service: the note is named by its path, and indexing is skipped when there is
// none. Returns the whole list as written, not just the added tags.
Result<std::vector<std::string>> VaultApi::AddNoteTags(std::string path, std::vector<std::string> tags) {
  if (path.empty()) return Error("path is required");
  vault::FileService& files = app_.files();
  LoadedNote n = TRY(loadNoteForRewrite(files, path));
  std::vector<std::string> next = vault::addedTagList(n.tags, tags);
  TRY(writeTags(files, n, next));
  if (auto svc = app_.currentSearchSvc()) {
    if (auto r = svc->IndexNote(n.path.string()); !r) {
      applog::Error("failed to reindex note after tagging", "err", r.error().Message());
    }
  }
  return next;
}

Result<fs::path> defaultVaultDir() {
  fs::path home = TRY(base::HomeDir());
  struct stat sb;
  fs::path docs = home / "Documents";
  // errno is read only after stat has failed, since a success does not reset it. A permission
  // error gives Documents/zariva-notes; ENOENT gives zariva-notes directly in the home folder.
  bool hasDocs = ::stat(docs.c_str(), &sb) == 0 || errno != ENOENT;
  return (hasDocs ? docs : home) / "zariva-notes";
}

Result<std::string> VaultApi::GetDefaultVaultPath() {
  fs::path dir = TRY(defaultVaultDir());
  TRY(base::mkdirAll(dir, 0755));
  return dir.string();
}

bool VaultApi::HasEncryptionKey() { return vaultcrypto::HasEncryptionKey(app_.keyHolder()); }

// There is no separate flag: the vault is unlocked exactly while a passphrase is held.
bool VaultApi::IsVaultUnlocked() { return !app_.files().activePassphrase().empty(); }

Result<> VaultApi::SetupEncryptionPassphrase(std::string passphrase) {
  std::lock_guard vault(app_.vaultMu());
  // Taken after vaultMu; code that needs both must keep this order, or two threads could each wait
  // for the other.
  std::lock_guard keys(app_.keysMu());
  auto port = searchPort();
  // Passes a pointer into the local optional, or null when no search service is open, so it is
  // valid for this call only.
  return vaultcrypto::SetupEncryptionPassphrase(app_.keyHolder(), port ? &*port : nullptr, passphrase);
}

Result<> VaultApi::UnlockVault(std::string passphrase) {
  std::lock_guard vault(app_.vaultMu());
  auto port = searchPort();
  return vaultcrypto::unlockVaultLocked(app_.keyHolder(), port ? &*port : nullptr, passphrase);
}

Result<> VaultApi::LockVault() {
  std::lock_guard vault(app_.vaultMu());
  auto port = searchPort();
  return vaultcrypto::LockVault(app_.keyHolder(), vaultcrypto::LockForgetters{}, port ? &*port : nullptr,
                                nullptr, encryptedForEviction());
}

// Once EncryptFile has succeeded the note is encrypted on disk, so later failures in the index or
// the embeddings are logged and the call still succeeds.
Result<> VaultApi::EncryptNote(std::string path) {
  vault::FileService& files = app_.files();
  fs::path note = TRY(vault::requireUserPath(files.VaultPath(), path));
  if (files.activePassphrase().empty()) return Error("unlock the vault before encrypting a note");
  TRY(files.EncryptFile(note));
  vault::OpenStores stores = app_.openStores();
  if (stores.index) {
    // Removal comes before the new indexing, so that the record made from the readable text is
    // gone first; the other way round would delete the fresh record.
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
    if (auto r = stores.embeddings->RemoveSubtree(note); !r) {
      applog::Error("failed to remove cached embedding for encrypted note", "path", note.string(), "err",
                    r.error().Message());
    }
  }
  return {};
}

Result<> VaultApi::DecryptNote(std::string path) {
  vault::FileService& files = app_.files();
  fs::path note = TRY(vault::requireUserPath(files.VaultPath(), path));
  return files.DecryptFile(note);
}

// A path that requireUserPath refuses answers false, the same as a plain note.
bool VaultApi::IsNoteEncrypted(std::string path) {
  vault::FileService& files = app_.files();
  auto note = vault::requireUserPath(files.VaultPath(), path);
  return note && files.IsFileEncrypted(*note);
}

std::optional<vaultcrypto::SearchPort> VaultApi::searchPort() {
  auto svc = app_.searchSvc_;
  if (!svc) return std::nullopt;
  // The path and the service are copied into the callback, so a reindex started later works on the
  // vault that was open now, even if another has been opened since.
  fs::path vault = currentVaultPath_;
  App& app = app_;
  return searchPortOf(svc, [&app, svc, vault] { app.indexVaultAsync(svc, vault, "failed to reindex vault after unlock"); });
}

vaultcrypto::EncryptedTest VaultApi::encryptedForEviction() {
  vault::FileService& files = app_.files();
  // No Google Docs note cache is open yet: every "gdoc://" record counts as
  // encrypted, so none survives.
  return [&files](const std::string& path) {
    // rfind with position 0 can match only at the start, so this is a prefix test.
    if (path.rfind("gdoc://", 0) == 0) return vault::docPathEncryptedForEviction({}, path);
    auto state = files.FileEncryptionState(path);
    // A state that cannot be read counts as encrypted, so the record goes; only a clear false
    // keeps it.
    return !state || *state;
  };
}

}  // namespace zz::app
