#pragma once
// Notes that a sync keeps in step with an outside service: where such a
// note may lie, and reading one that may not exist yet.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/vault/file_service.h"

namespace zz::vault {

inline constexpr Sentinel ErrEncryptedNoteNotSynced{"encrypted notes cannot be synced externally"};

// The note's absolute path, when it may be synced externally: a path is
// given ("note path is required"), is no ".gpg" file and no encrypted note
// (ErrEncryptedNoteNotSynced), and passes requireDestructiveTarget (a
// relative path taken from the vault). A note that does not exist passes.
Result<fs::path> validateUnencryptedVaultNoteTarget(const fs::path& vault, std::string_view notePath);

// The note's text through the file service; nothing when the file does not
// exist. Any other failure is returned.
Result<std::optional<std::string>> readOptionalPlainNote(const FileService& files, const fs::path& absPath);

}  // namespace zz::vault
