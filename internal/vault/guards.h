#pragma once
// The path guards every path from the UI, the assistant's tools or a feature
// passes before it is read or written. Each takes the open vault's canonical
// path (empty when none is open; every guard then answers
// ErrPathOutsideVault) and returns the canonical path to work on.

#include <filesystem>

#include "base/error.h"
#include "base/fs.h"
#include "internal/vault/atomic.h"

namespace zz::vault {

// base::containedRelPath of the vault and the path, a missing tail allowed.
base::Contained vaultRelPath(const fs::path& vault, const fs::path& path);

// True when the path resolves inside the vault into .keys or .zedizedu
// (other than .zedizedu/templates). A path outside the vault is not
// protected: it is outside.
bool pathInProtectedVaultDir(const fs::path& vault, const fs::path& path);

// The canonical path when it lies inside the vault, else ErrPathOutsideVault.
Result<fs::path> requireInVault(const fs::path& vault, const fs::path& path);

// requireInVault, and not in a protected folder; the root itself passes.
Result<fs::path> requireUserPath(const fs::path& vault, const fs::path& path);
Result<fs::path> requireVaultListing(const fs::path& vault, const fs::path& path);

// requireInVault, not the root (ErrVaultRoot) and not protected.
Result<fs::path> requireDestructiveTarget(const fs::path& vault, const fs::path& path);

// For deleting and renaming: the path passes requireDestructiveTarget, and
// the entry itself (its folder resolved, its last component as written, so a
// link stays the link) is inside the vault, not the root and not protected.
// Returns that entry path, so the operation acts on a link and never on
// what it points to.
Result<fs::path> requireDestructiveEntry(const fs::path& vault, const fs::path& path);

// True when a folder on the way from the vault to the path (not the path's
// own name) is hidden: the program's folders (.zedizedu, .keys, the trash)
// and the user's hidden ones. Features that make new notes on someone
// else's word (the assistant's tools) never write there.
bool inHiddenFolder(const fs::path& vault, const fs::path& path);

}  // namespace zz::vault
