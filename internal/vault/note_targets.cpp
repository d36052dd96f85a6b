/*
 * Admits a note path for external sync and reads such a note when it exists, giving absence as an
 * empty optional and failure as an error.
 */
#include "internal/vault/note_targets.h"

#include <system_error>

#include "base/text.h"
#include "internal/vault/guards.h"

namespace zz::vault {

Result<fs::path> validateUnencryptedVaultNoteTarget(const fs::path& vault, std::string_view notePath) {
  const std::string trimmed(base::TrimSpace(notePath));
  if (trimmed.empty()) return Error("note path is required");
  if (base::AsciiLower(trimmed).ends_with(".gpg")) return ErrEncryptedNoteNotSynced;
  fs::path p(trimmed);
  // Taken from the vault root; the process's working folder plays no part.
  if (p.is_relative()) p = vault / p;
  fs::path abs = TRY(requireDestructiveTarget(vault, p));
  // Needs the resolved path, since it looks at the file and not at its name.
  if (hasEncryptedPrefix(abs)) return ErrEncryptedNoteNotSynced;
  return abs;
}

Result<std::optional<std::string>> readOptionalPlainNote(const FileService& files, const fs::path& absPath) {
  std::error_code ec;
  // A link is not followed, so a dangling one counts as existing and goes on to ReadFile.
  const auto st = fs::symlink_status(absPath, ec);
  // A missing file may set ec too, so that one code is let through to the exists check.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Errorf("failed to inspect note: {}", ec.message());
  }
  if (!fs::exists(st)) return std::optional<std::string>();
  return std::optional<std::string>(TRY(files.ReadFile(absPath)));
}

}  // namespace zz::vault
