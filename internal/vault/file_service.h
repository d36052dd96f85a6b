#pragma once
// The one gate to the open vault's files: listing, reading (decrypting
// armored notes while the vault is unlocked), atomic writes after offering
// the old content to the note history, creation, deletion and renaming, the
// passphrase of the unlocked vault and the watcher of the open vault.
//
// Paths handed to the operations are absolute and canonical, as the guards
// return them; only ListFiles and GetFileTree also take a path relative to
// the vault. The path string is used as passed, for the file system and as
// the key of its per-path lock.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/vault/atomic.h"
#include "internal/vault/frontmatter.h"
#include "internal/vault/keyed_mutex.h"
#include "internal/vault/note_errors.h"
#include "internal/vault/ports.h"
#include "internal/vault/vault_root.h"

namespace zz::vault {

inline constexpr Sentinel ErrAlreadyExists{"already exists"};
// A listed name that held bytes which are not UTF-8 reaches the UI with
// U+FFFD in their place, which names no file.
inline constexpr Sentinel ErrNameNotUTF8{
    "the file's name is not valid UTF-8, so it cannot be opened or changed here -- rename it in your file manager"};

// The largest note read whole; an encrypted note's armored text of the
// largest note that can be decrypted stays well below it.
inline constexpr std::size_t kMaxNoteBytes = std::size_t{256} << 20;

// The first line of an armored OpenPGP message; an encrypted note begins
// with exactly these 27 bytes (no line break is part of the test).
inline constexpr std::string_view kArmorHeader = "-----BEGIN PGP MESSAGE-----";

struct FileEntry {
  std::string Name;
  std::string Path;
  bool IsDir = false;  // links are not followed: a link is a non-folder
  std::int64_t Size = 0;
  std::int64_t Modtime = 0;  // Unix milliseconds
  bool Encrypted = false;    // set only in trees, for ".md" files
};

struct FileTree {
  FileEntry Entry;
  std::vector<FileTree> Children;  // sorted: folders first, then byte order
  int Depth = 0;
  // For a folder: whether it shows anything (in a one-folder answer its
  // children are not listed, only this).
  bool HasChildren = false;
};

void to_json(Json& j, const FileEntry& e);
void to_json(Json& j, const FileTree& t);
void to_json(Json& j, const FileChangeEvent& e);

// The file's first 27 bytes are the armor header; any failure gives false.
bool hasEncryptedPrefix(const fs::path& path);
// hasEncryptedPrefix of an entry of an open folder (a link is not followed).
bool hasEncryptedPrefixAt(const base::Dir& dir, std::string_view name);
// The same, given the entry's lstat: a regular file whose inode, size,
// modification and change times are as when it was last read is answered
// from memory, so a folder listed again opens none of its notes. The answer
// is for the file as that stat saw it: where it must hold for what is read
// next, pass a stat taken just before.
bool hasEncryptedPrefixAt(const base::Dir& dir, std::string_view name, const struct stat& listed);
// As hasEncryptedPrefix, but an open or read failure is returned; a file
// shorter than 27 bytes is plain.
Result<bool> fileEncryptionState(const fs::path& path);
// After leading blanks, tabs and line breaks the text begins with the armor
// header.
bool looksPGPEncrypted(std::string_view text);
// The eviction test for a Google Docs note: true without a cache, without an
// entry for the path, or when the cached text looks encrypted. `cached`
// looks the path up; an empty function stands for "no cache".
bool docPathEncryptedForEviction(const std::function<std::optional<std::string>(const std::string&)>& cached,
                                 const std::string& path);

class FileService {
 public:
  struct Ports {
    NoteCrypto* crypto = nullptr;    // none: encrypted notes cannot be read or written
    HistoryPort* history = nullptr;  // none: no note history
    WatchStarter startWatch;         // empty: no watcher
  };

  explicit FileService(Ports ports);
  ~FileService();
  FileService(const FileService&) = delete;
  FileService& operator=(const FileService&) = delete;

  // Switches to another vault folder (canonicalised); restarts the watcher
  // and, for a different folder, clears the key cache. The held passphrase
  // stays.
  void SetVaultPath(const fs::path& path);
  fs::path VaultPath() const;
  void SetOnChange(std::function<void(const FileChangeEvent&)> cb);
  void StartWatching();
  // Stops the watcher and waits for its loop; the vault path stays.
  void StopWatching();
  // A count of the changes to the open vault: it moves with every write,
  // creation, deletion and rename through this service (once it is done)
  // and every change the watcher reports. None while no complete watcher
  // runs, as other programs' changes could then go unseen: equal answers
  // mean nothing in the vault changed in between.
  std::optional<std::uint64_t> changeSerial() const;

  Result<FileTree> GetFileTree(const fs::path& path) const;
  // One level of the tree: the folder and its own entries, each subfolder
  // without its children but with HasChildren. Depths count from the vault,
  // so the answers for a folder and all below it, joined, equal
  // GetFileTree of the vault.
  Result<FileTree> GetFolder(const fs::path& path) const;
  Result<std::vector<FileEntry>> ListFiles(const fs::path& path) const;

  void SetPassphrase(const std::string& passphrase);
  void ClearPassphrase();
  Result<> unlockKey(const fs::path& privateKey, const std::string& passphrase);
  std::string activePassphrase() const;
  std::pair<std::string, std::uint64_t> activePassphraseGen() const;
  std::uint64_t currentPassphraseGen() const;

  Result<std::string> ReadFile(const fs::path& path) const;
  // The file's bytes as stored: an encrypted note stays armored.
  Result<std::string> ReadRawFile(const fs::path& path) const;
  Result<std::string> decryptContent(std::string content) const;

  Result<> WriteFile(const fs::path& path, std::string_view content);
  // As WriteFile, but only while the note still holds `expected`, the text
  // its writer last read or saved (decrypted for an encrypted note; a note
  // that does not exist holds ""). Checked under the note's path lock, so no
  // change made in between is overwritten: a note that differs is refused
  // with ErrNoteChangedOnDisk and left as it is. A plain note that another
  // program writes to while this runs keeps that write (the note is refused
  // as changed). An encrypted note that cannot be read while the vault is
  // locked is written without the check.
  Result<> WriteFileIfUnchanged(const fs::path& path, std::string_view content, std::string_view expected);
  // The caller holds the path's lock. `force` is set only by a restore: the
  // old content must then be preserved or nothing is written. With
  // `expected`, a plain note is replaced only while it holds those bytes
  // (base::Dir::replaceIfUnchanged), else ErrNoteChangedOnDisk.
  Result<> writeFileLocked(const fs::path& path, std::string_view content, bool force,
                           std::optional<std::string_view> expected = std::nullopt);
  Result<> WriteEncryptedFile(const fs::path& path, std::string_view content);
  Result<> writeEncrypted(const fs::path& path, std::string_view content);
  // The note's text encrypted in its place; the plain file is replaced only
  // after the encrypted text was read back to exactly the note's text.
  Result<> EncryptFile(const fs::path& path);
  Result<> DecryptFile(const fs::path& path);
  bool IsFileEncrypted(const fs::path& path) const { return hasEncryptedPrefix(path); }
  Result<bool> FileEncryptionState(const fs::path& path) const { return fileEncryptionState(path); }

  Result<> CreateFile(const fs::path& path);
  Result<> CreateDir(const fs::path& path);
  Result<> Delete(const fs::path& path);
  Result<> Rename(const fs::path& from, const fs::path& to);

  // Rewrites the note's front matter with `updates` (keys not named stay;
  // none is removed) and its body with `body`. Under the note's path lock
  // the note is read again: when it no longer matches `current`, the text
  // the caller spliced, the write is refused with ErrNoteChangedOnDisk
  // rather than losing what changed in between.
  Result<> WriteNote(const fs::path& path, std::string_view current, const FrontMatter& updates, std::string_view body);

  // Note versions, each under the note's path lock.
  Result<std::vector<VersionMeta>> ListNoteVersions(const fs::path& path);
  // The version's text, decrypted when it is encrypted.
  Result<std::string> GetNoteVersion(const fs::path& path, const std::string& id);
  // The note's content becomes the version's; the current content is kept
  // as a version first, or nothing is written.
  Result<> RestoreNoteVersion(const fs::path& path, const std::string& id);
  Result<> DeleteNoteHistory(const fs::path& path);

  // Guards against the service's own vault path.
  bool pathInProtectedDir(const fs::path& path) const;
  Result<> requireInCurrentVault(const fs::path& path) const;

  // The open vault's folder, held by descriptor (none without a vault).
  Result<std::shared_ptr<const VaultRoot>> vaultRoot() const { return root(); }

  // The per-path lock, for operations built beside the service (restoring a
  // version, the key files).
  [[nodiscard]] keyedMutex::Unlock lockPath(const fs::path& path) { return pathLocks_.Lock(path.native()); }

 private:
  // The open vault's folder; none without a vault. Opened when the vault is
  // set, or at first use when that failed.
  Result<std::shared_ptr<const VaultRoot>> root() const;
  Result<VaultRoot::Entry> entryOf(const fs::path& path, bool create) const;
  // A folder to list: beneath the vault when it lies inside, else by path.
  struct Listed {
    fs::path path;
    std::optional<base::Dir> dir;
    std::optional<fs::path> rel;  // vault-relative; none outside the vault
  };
  Result<Listed> openListed(const fs::path& path) const;
  // The tree below path, `levels` deep (-1: all).
  Result<FileTree> listTree(const fs::path& path, int levels) const;
  Result<std::string> sealed(std::string_view content) const;
  Result<> writeEncryptedAt(const VaultRoot::Entry& e, std::string_view content, bool verify);
  // Offers the text a write replaces to the history store; only a restore
  // (force) fails when it cannot be kept.
  Result<> keepHistory(const fs::path& path, std::string_view current, bool encrypted, std::string_view next,
                       bool force);
  void deliver(const FileChangeEvent& ev) const;
  void clearKeyCache() const;
  void setPassphraseLocked(const std::string& passphrase);

  const Ports ports_;

  // Guards vaultPath_, root_, watch_, retired_, onChange_, passphrase_ and
  // passphraseGen_.
  // Lock order: after the open-vault and key-files locks and the per-path
  // locks; before the key cache's and the history store's locks. Held only
  // for short reads and writes, and while a watcher is set up.
  mutable std::shared_mutex mu_;
  fs::path vaultPath_;
  mutable std::shared_ptr<const VaultRoot> root_;
  std::unique_ptr<VaultWatch> watch_;
  // Watchers of earlier vault folders, stopped but perhaps still finishing.
  std::vector<std::unique_ptr<VaultWatch>> retired_;
  std::function<void(const FileChangeEvent&)> onChange_;
  std::string passphrase_;
  std::uint64_t passphraseGen_ = 0;
  // Moved by every change (see changeSerial); a watcher (re)start moves it.
  mutable std::atomic<std::uint64_t> changes_{0};

  // One lock per path string; serialises every write to one file.
  keyedMutex pathLocks_;
};

}  // namespace zz::vault
