#pragma once
// Where clip ingestion may write: folders and files inside the vault, with
// links resolved and the vault's hidden folders (.keys, .zedizedu) refused.
// The resolvers answer with real paths; every write then goes through the
// vault's folder descriptor (vault::VaultRoot), so a folder swapped for a
// link after a path was checked cannot carry the write out of the vault.

#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs.h"
#include "internal/ingest/errors.h"

namespace zz::vault {
class VaultRoot;
}

namespace zz::ingest {

namespace fs = std::filesystem;

// The vault folder with every link resolved: "vault path is empty" for a
// blank path, "vault path is not a directory" for anything but a folder,
// the platform's error when it cannot be resolved.
Result<fs::path> resolveExistingDir(std::string_view vaultPath);

// True when a vault-relative path ("/" or the platform separator) must be
// refused: absolute, escaping with "..", or below .keys or .zedizedu (first
// element, any case). Empty and "." name the vault root and are allowed.
bool isProtectedOrEscapingRel(std::string_view rel);

// A folder to write into: the longest existing leading part of the target
// resolved, the missing rest appended; it must lie inside the vault and
// outside its protected folders (ErrPathOutsideVault). Nothing is created.
Result<fs::path> resolveContainedDirForWrite(const fs::path& root, const fs::path& target);
// A file to write: its folder as above, a last element that is a name, and
// a link there followed to a target inside the vault (a dangling link or one
// leading out is ErrPathOutsideVault).
Result<fs::path> resolveContainedFileForWrite(const fs::path& root, const fs::path& target);
// A vault-relative file path resolved as a file to write.
Result<fs::path> resolveContainedVaultPath(const fs::path& root, std::string_view rel);

struct ContainedDir {
  fs::path path;    // real path
  std::string rel;  // vault-relative with "/"; empty for the vault root
};
// A vault folder named by a vault-relative path, which may not exist yet
// (nothing is made); "" and "." give the vault root. A link inside the vault
// is reported by its target.
Result<ContainedDir> resolveContainedZedizeduDir(const fs::path& root, std::string_view rel);
Result<ContainedDir> ResolveZedizeduDir(std::string_view vaultPath, std::string_view rel);

// The writes of one ingestion, beneath the vault's descriptor. Paths are the
// real paths the resolvers gave; a folder or file that no longer lies where
// it was checked (moved out, swapped for a link leading out or into a
// protected folder) is refused with ErrPathOutsideVault and nothing is
// written.
class ContainedVault {
 public:
  static Result<ContainedVault> Open(const fs::path& root);

  const fs::path& root() const { return root_; }
  // The folder at a real path; with `create` the missing folders on the way
  // are made (0755).
  Result<base::Dir> folder(const fs::path& dir, bool create) const;
  // The vault's .zedizedu (made 0700 when missing).
  Result<base::Dir> metaDir() const;
  // The whole content of the file at a real path.
  Result<std::string> readFile(const fs::path& file) const;
  // Replaces the file at a real path atomically with this mode (the base
  // atomic write: temporary file flushed, renamed, folder flushed). Its
  // folder is resolved again beneath the vault for the write; files in
  // .zedizedu are written through here too.
  Result<> writeFile(const fs::path& file, std::string_view bytes, unsigned mode) const;
  // writeFile's first half, for writes that must land in an order while
  // their flushes overlap: the pieces, joined, are written and flushed
  // under a temporary name beside the file, with the mode set. The
  // writer's Rename then puts them in place and flushes the folder; a
  // writer dropped before that removes them.
  Result<base::AtomicFileWriter> stageFile(const fs::path& file, std::span<const std::string_view> pieces,
                                           unsigned mode) const;

 private:
  ContainedVault(fs::path root, std::shared_ptr<const vault::VaultRoot> vr)
      : root_(std::move(root)), vr_(std::move(vr)) {}
  fs::path root_;
  std::shared_ptr<const vault::VaultRoot> vr_;
};

// Tests put a hook here that runs just before each write (with the file's
// path, or the folder's for a folder made) and may change the disk or fail
// the write; returns the hook it replaced.
using BeforeWriteHook = std::function<Result<>(const fs::path&)>;
BeforeWriteHook setBeforeWriteForTest(BeforeWriteHook hook);

}  // namespace zz::ingest
