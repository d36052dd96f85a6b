/*
 * Turns a path into the canonical one inside the vault, or refuses it with a sentinel error. The
 * guards build on vaultRelPath and get stricter in steps: inside the vault, then not protected,
 * then not the root. Callers should work on the returned path, not the one they passed in, since
 * the checks were made on the resolved form.
 */
#include "internal/vault/guards.h"

#include "base/fs.h"

namespace zz::vault {

base::Contained vaultRelPath(const fs::path& vault, const fs::path& path) {
  return base::containedRelPath(vault, path, true);
}

bool pathInProtectedVaultDir(const fs::path& vault, const fs::path& path) {
  base::Contained c = vaultRelPath(vault, path);
  return c.ok && relInProtectedVaultDir(c.rel);
}

Result<fs::path> requireInVault(const fs::path& vault, const fs::path& path) {
  base::Contained c = vaultRelPath(vault, path);
  if (!c.ok) return ErrPathOutsideVault;
  return c.resolved;
}

Result<fs::path> requireUserPath(const fs::path& vault, const fs::path& path) {
  fs::path p = TRY(requireInVault(vault, path));
  // Tested after requireInVault because pathInProtectedVaultDir is also false for a path outside.
  if (pathInProtectedVaultDir(vault, p)) return ErrProtectedVaultPath;
  return p;
}

Result<fs::path> requireVaultListing(const fs::path& vault, const fs::path& path) {
  return requireUserPath(vault, path);
}

Result<fs::path> requireDestructiveTarget(const fs::path& vault, const fs::path& path) {
  fs::path p = TRY(requireInVault(vault, path));
  base::Contained c = vaultRelPath(vault, p);
  if (!c.ok || c.rel == ".") return ErrVaultRoot;
  if (relInProtectedVaultDir(c.rel)) return ErrProtectedVaultPath;
  return c.resolved;
}

Result<fs::path> requireDestructiveEntry(const fs::path& vault, const fs::path& path) {
  // This check follows a final link, so a link into .keys is refused even though its own name is
  // not protected.
  TRY(requireDestructiveTarget(vault, path));
  fs::path joined = (path.is_absolute() ? path : vault / path).lexically_normal();
  // A trailing slash leaves no filename: "Notes/" becomes "Notes", so the entry is the folder
  // itself.
  if (!joined.has_filename()) joined = joined.parent_path();
  // Resolve only the folder that holds the entry, so a last component that
  // is a link stays the link.
  base::Contained folder = vaultRelPath(vault, joined.parent_path());
  if (!folder.ok) return ErrPathOutsideVault;
  fs::path entry = folder.resolved / joined.filename();
  fs::path rel = (folder.rel / joined.filename()).lexically_normal();
  if (rel == "." || rel.empty()) return ErrVaultRoot;
  if (relInProtectedVaultDir(rel)) return ErrProtectedVaultPath;
  return entry;
}

bool inHiddenFolder(const fs::path& vault, const fs::path& path) {
  const base::Contained c = vaultRelPath(vault, path);
  if (!c.ok) return false;
  // Only parent folders count: .hidden/n.md is true, Notes/.n.md is false.
  for (const auto& part : c.rel.parent_path()) {
    if (part.native().starts_with(".") && part != "." && part != "..") return true;
  }
  return false;
}

}  // namespace zz::vault
