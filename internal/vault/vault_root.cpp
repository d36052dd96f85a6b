/*
 * Resolves vault paths to open folders and files, keeping them below the vault folder. A path is
 * first checked as text and made relative, then opened through the held root directory, and
 * finally the real location is compared with the root's, because links can lead elsewhere than the
 * text says. Folder creation repeats that last check at each level.
 */
#include "internal/vault/vault_root.h"

#include <cerrno>

#include "internal/vault/atomic.h"

namespace zz::vault {

Error outsideIfEscaped(Error e) {
  const base::SysErrno* s = e.As<base::SysErrno>();
  if (s != nullptr && s->code == EXDEV) return Error(ErrPathOutsideVault);
  return e;
}

Result<std::shared_ptr<const VaultRoot>> VaultRoot::Open(const fs::path& canonical) {
  base::Dir dir = TRY(base::Dir::Open(canonical));
  return std::shared_ptr<const VaultRoot>(new VaultRoot(canonical, std::move(dir)));
}

Result<fs::path> VaultRoot::relative(const fs::path& path) const {
  if (path.native().find('\0') != std::string::npos) return ErrPathHasNUL;
  if (!path.is_absolute()) return ErrPathOutsideVault;
  fs::path p = path.lexically_normal();
  // A trailing slash leaves an empty last part; "/v/notes/" becomes "/v/notes", so entry() later
  // gets a usable name.
  if (!p.has_filename() && p != p.root_path()) p = p.parent_path();
  fs::path rel = p.lexically_relative(path_);
  // With the vault at "/v", "/v/a/../b" gives "b", "/v" itself gives "." and passes, and "/vx/a"
  // gives "../vx/a" and is refused.
  if (rel.empty() || *rel.begin() == "..") return ErrPathOutsideVault;
  return rel;
}

Result<> VaultRoot::checkLanding(const fs::path& requestedRel, const fs::path& realPath) const {
  auto rootReal = dir_.realPath();
  if (!rootReal) return ErrPathOutsideVault;
  fs::path landed = realPath.lexically_relative(*rootReal);
  if (landed.empty() || *landed.begin() == "..") return ErrPathOutsideVault;
  // Refuses a path that reaches a protected folder through a link; a request that names the
  // protected folder itself passes this check.
  if (relInProtectedVaultDir(landed) && !relInProtectedVaultDir(requestedRel)) return ErrProtectedVaultPath;
  return {};
}

Result<base::Dir> VaultRoot::openFolder(const fs::path& rel, bool create) const {
  auto direct = dir_.openDir(rel);
  // Only a missing folder with create set goes on to the loop below; other failures end here.
  if (direct || !create || !base::isNotExist(direct.error())) {
    if (!direct) return outsideIfEscaped(direct.error());
    auto real = TRY(direct->realPath());
    TRY(checkLanding(rel, real));
    return std::move(*direct);
  }
  // Made one level at a time, each in a folder whose place was checked
  // first, so no folder is ever made where a swapped link leads.
  base::Dir cur = TRY(dir_.openDir("."));
  fs::path sofar;
  for (const auto& part : rel) {
    if (part.empty() || part == ".") continue;
    sofar /= part;
    auto next = dir_.openDir(sofar);
    if (!next && base::isNotExist(next.error())) {
      TRY(cur.mkdir(part.string(), 0755));
      next = dir_.openDir(sofar);
    }
    if (!next) return outsideIfEscaped(next.error());
    auto real = TRY(next->realPath());
    TRY(checkLanding(sofar, real));
    // Moves on only after the check, since the next mkdir happens inside cur.
    cur = std::move(*next);
  }
  return cur;
}

Result<VaultRoot::Entry> VaultRoot::entry(const fs::path& path, bool create) const {
  fs::path rel = TRY(relative(path));
  if (rel == ".") return ErrVaultRoot;
  auto dir = openFolder(rel.parent_path(), create);
  if (!dir) return dir.error();
  const std::string name = rel.filename().string();
  auto real = dir->realPath();
  if (!real) return real.error();
  // The last name is not resolved, so it need not exist yet; only its place in the opened parent
  // is judged.
  TRY(checkLanding(rel, *real / name));
  return Entry{std::move(*dir), name, path};
}

Result<base::Dir> VaultRoot::folder(const fs::path& path, bool create) const {
  fs::path rel = TRY(relative(path));
  return openFolder(rel, create);
}

Result<base::UniqueFd> VaultRoot::open(const fs::path& path, int flags) const {
  fs::path rel = TRY(relative(path));
  auto fd = dir_.open(rel, flags);
  if (!fd) return outsideIfEscaped(fd.error());
  // A file replaced by a rename since it was opened is judged by where it
  // was.
  auto real = base::descriptorPath(fd->get(), true);
  if (!real) return real.error();
  TRY(checkLanding(rel, *real));
  return std::move(*fd);
}

}  // namespace zz::vault
