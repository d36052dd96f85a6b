// Each operation passes its path through the guard the file operations use.
#include "internal/app/vault/versions_api.h"

#include "internal/vault/guards.h"

namespace zz::app {

// TRY returns the guard's error before the service is called, and the service gets the path the
// guard returned, not the caller's string.
Result<std::vector<vault::VersionMeta>> VersionsApi::ListNoteVersions(std::string path) {
  auto p = TRY(vault::requireUserPath(files_.VaultPath(), path));
  return files_.ListNoteVersions(p);
}
Result<std::string> VersionsApi::GetNoteVersion(std::string path, std::string id) {
  auto p = TRY(vault::requireUserPath(files_.VaultPath(), path));
  return files_.GetNoteVersion(p, id);
}
// Restoring and deleting change what is stored, so both go through requireDestructiveTarget rather
// than the guard used for reading.
Result<> VersionsApi::RestoreNoteVersion(std::string path, std::string id) {
  auto p = TRY(vault::requireDestructiveTarget(files_.VaultPath(), path));
  return files_.RestoreNoteVersion(p, id);
}
Result<> VersionsApi::DeleteNoteHistory(std::string path) {
  auto p = TRY(vault::requireDestructiveTarget(files_.VaultPath(), path));
  return files_.DeleteNoteHistory(p);
}

}  // namespace zz::app
