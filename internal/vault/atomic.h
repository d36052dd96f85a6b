#pragma once
// The vault's path rules every guard stands on: the protected folders, the
// canonical form of vault paths and the metadata folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/fs.h"
#include "internal/vault/note_walker.h"

namespace zz::vault {

namespace fs = std::filesystem;

inline constexpr Sentinel ErrPathOutsideVault{"path is outside the vault"};
inline constexpr Sentinel ErrProtectedVaultPath{"path is inside a protected vault directory (.keys or .zedizedu)"};
inline constexpr Sentinel ErrVaultRoot{"the vault root cannot be deleted, renamed or recreated"};
// A NUL would cut the path short where the system reads it.
inline constexpr Sentinel ErrPathHasNUL{"path must not contain a NUL character"};

// The canonical form used to compare, store and lock vault paths: absolute,
// cleaned, links of the existing part resolved. Empty stays empty; never fails
// (falls back to the absolute path).
fs::path canonicalVaultPath(const fs::path& p);

// True when the vault-relative path lies in .keys, or in .zedizedu other than
// .zedizedu/templates (names compared without regard to case).
bool relInProtectedVaultDir(const fs::path& rel);

// Creates <vault>/.zedizedu and, when given, the subfolder below it, each
// with mode 0700; returns the deepest folder. Every feature that writes into
// .zedizedu goes through this, so the mode never depends on which ran first.
Result<fs::path> EnsureMetaDir(const fs::path& vault, const fs::path& subfolder = {});
// The same beneath the open vault folder's descriptor; returns the deepest
// folder opened.
Result<base::Dir> openMetaDir(const base::Dir& vault, const fs::path& subfolder = {});
// <vault>/.zedizedu, or the path `sub` below it: where a feature keeps its
// per-vault files (nothing is created).
fs::path metaPath(const fs::path& vault, const fs::path& sub = {});

// The full-text index's folder inside .zedizedu; backups leave it out.
inline constexpr std::string_view kTextIndexDir = "textindex";

}  // namespace zz::vault
