#include "internal/vault/note_target.h"

#include "base/text.h"
#include "internal/vault/guards.h"

namespace zz::vault {

Result<fs::path> validateUnencryptedVaultNoteTarget(const fs::path& vault, std::string_view notePath) {
  const std::string_view p = base::TrimSpace(notePath);
  if (p.empty()) return Error("note path is required");
  if (base::HasSuffix(base::AsciiLower(p), ".gpg")) return Error(ErrEncryptedSyncTarget);
  fs::path target(p);
  if (target.is_relative() && !vault.empty()) target = vault / target;
  fs::path resolved = TRY(requireDestructiveTarget(vault, target));
  if (hasEncryptedPrefix(resolved)) return Error(ErrEncryptedSyncTarget);
  return resolved;
}

Result<std::string> readOptionalPlainNote(const FileService& files, const fs::path& path) {
  std::error_code ec;
  const auto st = fs::status(path, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return Errorf("stat {}: {}", path.string(), ec.message());
  }
  if (st.type() == fs::file_type::not_found) return std::string();
  return files.ReadFile(path);
}

}  // namespace zz::vault
