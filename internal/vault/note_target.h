#pragma once
// The checklist note that an outside list is kept in step with: where it
// may lie and how it is read when it may not exist yet. Shared by every sync
// that writes a plain note on behalf of an outside service.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zz::vault {

class FileService;

inline constexpr Sentinel ErrNotePathRequired{"note path is required"};
inline constexpr Sentinel ErrEncryptedNoteExternal{"encrypted notes cannot be synced externally"};

// The note's absolute, cleaned path: the path trimmed must not be empty
// and must not end in ".gpg" (any case), must lie in the vault (a relative
// path is taken from its root), must not be the root, must not lie under
// .keys or .zedizedu, and must not hold an encrypted note. A note that
// does not exist yet passes.
Result<std::filesystem::path> validateUnencryptedVaultNoteTarget(const std::filesystem::path& vault,
                                                                 std::string_view notePath);

// The note's text through the file service; empty text when there is no
// such file.
Result<std::string> readOptionalPlainNote(const FileService& files, const std::filesystem::path& absPath);

// The same, for a sync that must tell a missing note from an empty one:
// nothing when there is no such file.
Result<std::optional<std::string>> readPlainNoteIfExists(const FileService& files,
                                                         const std::filesystem::path& absPath);

}  // namespace zz::vault
