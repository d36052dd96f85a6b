#pragma once
// Attachments: files picked outside the vault, copied into the folder
// "attachments" beside the note under a name that never overwrites an
// earlier one; and the file URL under which a vault file is handed to the
// system's handler.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zz::vault {

namespace fs = std::filesystem;

inline constexpr Sentinel ErrAttachmentNotRegular{"the attachment must be a regular file"};
inline constexpr Sentinel ErrAttachmentTooLarge{"the attachment is larger than 256 MiB"};
inline constexpr Sentinel ErrAttachmentInVault{
    "the file is already inside the vault -- link to it instead of copying it"};

// 256 MiB; a file of exactly this size is accepted.
inline constexpr std::int64_t kMaxAttachmentBytes = 268435456;

// The source with its links resolved, when it is a regular file outside the
// vault of at most kMaxAttachmentBytes.
Result<fs::path> validateAttachmentSource(const fs::path& vault, const std::string& source);

// The first free name in the folder: the name itself, then "stem (n)ext"
// for n = 2..10000. A dangling link counts as taken.
Result<fs::path> uniqueAttachmentPath(const fs::path& folder, const std::string& name);

// Copies a regular file to a destination that must not exist yet (mode
// 0644). The source is opened without blocking and checked on the open
// descriptor, and at most maxBytes are accepted even when the file grows
// while it is copied. A failed copy leaves no destination behind.
Result<> copyRegularFile(const fs::path& source, const fs::path& dest, std::int64_t maxBytes = kMaxAttachmentBytes);

// Copies the source into "attachments" beside the note (canonical, already
// past requireDestructiveTarget; the note need not exist) and returns the
// new attachment's absolute path.
Result<fs::path> ImportAttachment(const fs::path& vault, const std::string& source, const fs::path& notePath);

// "file://" and the path escaped as a URL path.
std::string fileURL(const fs::path& path);

// The URL under which a vault file (canonical, already past requireUserPath)
// is handed to the system's handler; only regular files are.
Result<std::string> vaultFileURL(const fs::path& path);

}  // namespace zz::vault
