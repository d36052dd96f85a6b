#pragma once
// The open vault's folder, held by a descriptor from the moment the vault
// opens. Every vault path is resolved once, beneath that descriptor
// (base::Dir: links are followed only while they stay inside), and the
// operation then acts on the descriptors the resolution gave. Where an entry
// really lies is checked as well: a request for an open path that lands in
// .keys or .zedizedu (a folder swapped for a link after the guards passed
// it) is refused, and nothing outside the vault is ever reached.

#include <filesystem>
#include <memory>
#include <string>

#include "base/error.h"
#include "base/fs.h"

namespace zz::vault {

namespace fs = std::filesystem;

class VaultRoot {
 public:
  // The vault folder at its canonical path.
  static Result<std::shared_ptr<const VaultRoot>> Open(const fs::path& canonical);

  const fs::path& path() const { return path_; }
  const base::Dir& dir() const { return dir_; }

  // The vault-relative form of an absolute path that lies lexically below
  // the vault ("." for the vault itself); ErrPathOutsideVault otherwise.
  Result<fs::path> relative(const fs::path& path) const;

  // One entry of the vault: the folder that holds it, opened beneath the
  // vault, and its name there.
  struct Entry {
    base::Dir dir;
    std::string name;
    fs::path path;  // the entry's path as the caller named it
  };
  // The entry at `path`; with `create` the folders on the way are made
  // (0755). The vault itself is no entry (ErrVaultRoot).
  Result<Entry> entry(const fs::path& path, bool create) const;
  // The folder at `path`, beneath the vault; with `create` made on the way.
  Result<base::Dir> folder(const fs::path& path, bool create) const;
  // The file or folder at `path`, opened beneath the vault with these flags.
  Result<base::UniqueFd> open(const fs::path& path, int flags) const;

 private:
  VaultRoot(fs::path path, base::Dir dir) : path_(std::move(path)), dir_(std::move(dir)) {}
  // Where a resolved descriptor lies, checked against the request: outside
  // the vault is ErrPathOutsideVault; a protected folder the request did not
  // name is ErrProtectedVaultPath.
  Result<> checkLanding(const fs::path& requestedRel, const fs::path& realPath) const;
  Result<base::Dir> openFolder(const fs::path& rel, bool create) const;

  fs::path path_;
  base::Dir dir_;
};

// An escape refused by the descriptor walk (EXDEV) becomes
// ErrPathOutsideVault; other errors stay as they are.
Error outsideIfEscaped(Error e);

}  // namespace zz::vault
