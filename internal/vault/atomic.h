#pragma once
// The vault's path rules every guard stands on: the protected folders, the
// canonical form of vault paths and the metadata folder.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zz::vault {

namespace fs = std::filesystem;

inline constexpr Sentinel ErrPathOutsideVault{"path is outside the vault"};
inline constexpr Sentinel ErrProtectedVaultPath{"path is inside a protected vault directory (.keys or .zedizedu)"};
inline constexpr Sentinel ErrVaultRoot{"the vault root cannot be deleted, renamed or recreated"};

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

}  // namespace zz::vault
