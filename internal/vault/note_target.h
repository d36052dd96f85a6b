#pragma once
// The checks of a note that a feature keeps in step with a service outside
// the vault (a checklist of work items, a reminder list): an encrypted note
// never leaves the vault, so it is never such a target.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/vault/file_service.h"

namespace zz::vault {

inline constexpr Sentinel ErrEncryptedSyncTarget{"encrypted notes cannot be synced externally"};

// The note path (vault-relative or absolute) trimmed: "note path is
// required" when empty; ErrEncryptedSyncTarget for a ".gpg" name (any case)
// or a note stored armored; otherwise requireDestructiveTarget's answer
// (its errors unchanged), the canonical absolute path.
Result<fs::path> validateUnencryptedVaultNoteTarget(const fs::path& vault, std::string_view notePath);

// The note's text through FileService::ReadFile, or "" when no file exists
// at the path; another failure of the existence test is returned.
Result<std::string> readOptionalPlainNote(const FileService& files, const fs::path& path);

}  // namespace zz::vault
