/*
 * Decides where a synced plain note may lie and reads it when it may be missing. The validator
 * goes from the path's text to its place in the vault and then to the file's content. Both readers
 * share one existence check and differ only in how they report absence.
 */
#include "internal/vault/note_target.h"

#include <sys/stat.h>

#include <cerrno>

#include "base/fs.h"
#include "base/text.h"
#include "internal/vault/file_service.h"
#include "internal/vault/guards.h"

namespace zz::vault {

Result<std::filesystem::path> validateUnencryptedVaultNoteTarget(const std::filesystem::path& vault,
                                                                 std::string_view notePath) {
  const std::string_view trimmed = base::TrimSpace(notePath);
  if (trimmed.empty()) return ErrNotePathRequired;
  // Judged by name alone, so a ".gpg" path outside the vault gets this error and not the one about
  // its place.
  if (base::HasSuffix(base::ToLower(trimmed), ".gpg")) return ErrEncryptedNoteExternal;
  if (vault.empty()) return ErrPathOutsideVault;
  const std::filesystem::path given(trimmed);
  const std::filesystem::path abs = TRY(requireDestructiveTarget(vault, given.is_absolute() ? given : vault / given));
  // Catches an encrypted note that bears a plain name such as Secret.md.
  if (hasEncryptedPrefix(abs)) return ErrEncryptedNoteExternal;
  return abs;
}

Result<std::optional<std::string>> readPlainNoteIfExists(const FileService& files,
                                                         const std::filesystem::path& absPath) {
  struct stat st{};
  // Does not follow a link, so a dangling one counts as present and goes on to ReadFile.
  if (::lstat(absPath.c_str(), &st) != 0) {
    // ENOTDIR means a parent in the path is no folder, so the note cannot exist; other failures,
    // such as EACCES, are errors and not absence.
    if (errno == ENOENT || errno == ENOTDIR) return std::optional<std::string>();
    return base::pathError("stat", absPath, errno);
  }
  return std::optional<std::string>(TRY(files.ReadFile(absPath)));
}

Result<std::string> readOptionalPlainNote(const FileService& files, const std::filesystem::path& absPath) {
  // TRY passes errors on, so an unreadable note is not mistaken for an empty one.
  auto text = TRY(readPlainNoteIfExists(files, absPath));
  return std::move(text).value_or(std::string());
}

}  // namespace zz::vault
