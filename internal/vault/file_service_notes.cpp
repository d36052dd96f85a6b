// The file service's front-matter rewrite and note version operations.

#include <string>

#include "base/fs.h"
#include "internal/vault/file_service.h"

namespace zz::vault {

// The path lock is taken before the read and held through the write, so the text that is compared
// is the text that gets replaced as far as other lock holders go. A current that no longer matches
// the disk ends in ErrNoteChangedOnDisk from the splice, before anything is written.
Result<> FileService::WriteNote(const fs::path& path, std::string_view current, const FrontMatter& updates,
                                std::string_view body) {
  TRY(requireInCurrentVault(path));
  auto unlock = lockPath(path);
  std::string onDisk;
  auto read = ReadFile(path);
  // A missing note leaves onDisk empty and goes on as a new one; any other read error, such as a
  // locked vault, returns before the write.
  if (read) {
    onDisk = std::move(*read);
  } else if (!base::isNotExist(read.error())) {
    return read.error();
  }
  std::string text = TRY(spliceAgainstDisk(onDisk, current, updates, body));
  // Stored also when unchanged: the history keeps no snapshot of that.
  return writeFileLocked(path, text, false);
}

Result<std::vector<VersionMeta>> FileService::ListNoteVersions(const fs::path& path) {
  auto unlock = lockPath(path);
  if (!ports_.history) return ErrHistoryUnavailable;
  return ports_.history->listVersions(path);
}

Result<std::string> FileService::GetNoteVersion(const fs::path& path, const std::string& id) {
  auto unlock = lockPath(path);
  if (!ports_.history) return ErrHistoryUnavailable;
  std::string bytes = TRY(ports_.history->readSnapshot(path, id));
  // A plain snapshot passes through unchanged; a sealed one needs the vault unlocked.
  return decryptContent(std::move(bytes));
}

Result<> FileService::RestoreNoteVersion(const fs::path& path, const std::string& id) {
  auto unlock = lockPath(path);
  if (!ports_.history) return ErrHistoryUnavailable;
  std::string bytes = TRY(ports_.history->readSnapshot(path, id));
  std::string text = TRY(decryptContent(std::move(bytes)));
  // With true, the write fails unless the history first keeps the current text, so a restore can
  // itself be undone.
  return writeFileLocked(path, text, true);
}

Result<> FileService::DeleteNoteHistory(const fs::path& path) {
  auto unlock = lockPath(path);
  if (!ports_.history) return ErrHistoryUnavailable;
  return ports_.history->deleteHistory(path);
}

}  // namespace zz::vault
