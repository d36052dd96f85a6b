#pragma once
// The vault's own identity, kept in its .zedizedu folder, which tells the
// backups of two vaults with same-named folders apart on a remote.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"

namespace zz::backup {

namespace fs = std::filesystem;

// The identity file's path inside a vault.
fs::path localIdentityPath(const fs::path& vault);
// The identity from the file's text; none when it is not one (not the
// marker, an empty id, or fewer than the 8 characters a diverted folder
// name takes).
std::optional<std::string> parseVaultIdentity(std::string_view text);
std::string encodeVaultIdentity(const std::string& identity);

// The stored identity; none when the file does not exist.
Result<std::optional<std::string>> readLocalVaultIdentity(const fs::path& vault);
Result<> persistLocalVaultIdentity(const fs::path& vault, const std::string& identity);
Result<std::string> generateAndPersistVaultIdentity(const fs::path& vault);

// True when nothing but folders lies below `folder`, the top-level
// .zedizedu and .keys folders aside; a missing folder has none.
Result<bool> vaultHasNoUserFiles(const fs::path& folder);
// The same for the whole vault (empty scope) or every chosen folder.
Result<bool> scopeHasNoUserFiles(const fs::path& vault, const std::vector<std::string>& scope);

// Two paths name the same vault: equal once cleaned, or once their links
// are resolved.
bool sameVaultPath(const fs::path& a, const fs::path& b);

}  // namespace zz::backup
