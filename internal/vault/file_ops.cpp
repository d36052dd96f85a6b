/*
 * Checks the caller's path against the current vault, then passes the path the guard returned to
 * the file service. TRY leaves the method at the first failure, so a refused path reaches neither
 * the service nor the stores, and a failed file change leaves the stores alone. Creating, deleting
 * and renaming fetch the stores after the file change and update them by path.
 */
#include "internal/vault/file_ops.h"

#include "internal/applog/applog.h"
#include "internal/vault/attachments.h"
#include "internal/vault/guards.h"
#include "internal/vault/note_walker.h"

namespace zz::vault {

namespace {

// The file change has already succeeded when this runs and is not rolled back, so the failure goes
// to the log and the caller still reports success.
void logFailure(const Result<>& r, const char* msg) {
  if (!r) applog::Error(msg, "err", r.error());
}

}  // namespace

Result<std::vector<FileEntry>> FileOps::ListFiles(const std::string& path) const {
  fs::path p = TRY(requireVaultListing(files_.VaultPath(), path));
  return files_.ListFiles(p);
}

Result<FileTree> FileOps::GetFileTree(const std::string& path) const {
  fs::path p = TRY(requireVaultListing(files_.VaultPath(), path));
  return files_.GetFileTree(p);
}

Result<FileTree> FileOps::GetFolder(const std::string& path) const {
  fs::path p = TRY(requireVaultListing(files_.VaultPath(), path));
  return files_.GetFolder(p);
}

Result<std::vector<std::string>> FileOps::ListNotePaths(const Context& ctx) const {
  const fs::path vault = files_.VaultPath();
  if (vault.empty()) return std::vector<std::string>{};
  std::vector<std::string> paths = TRY(listVaultNotes(ctx, vault));
  // Joining relies on the walker returning vault-relative paths; an absolute p would replace the
  // vault in the join.
  for (std::string& p : paths) p = (vault / p).string();
  return paths;
}

Result<std::string> FileOps::ReadFile(const std::string& path) const {
  fs::path p = TRY(requireUserPath(files_.VaultPath(), path));
  return files_.ReadFile(p);
}

Result<> FileOps::WriteFile(const std::string& path, const std::string& content) {
  // The vault may be switched after this check; the service checks the path again against its own
  // current vault.
  fs::path p = TRY(requireDestructiveTarget(files_.VaultPath(), path));
  return files_.WriteFile(p, content);
}

Result<> FileOps::WriteFileIfUnchanged(const std::string& path, const std::string& content,
                                       const std::string& expected) {
  fs::path p = TRY(requireDestructiveTarget(files_.VaultPath(), path));
  return files_.WriteFileIfUnchanged(p, content, expected);
}

Result<> FileOps::WriteEncryptedFile(const std::string& path, const std::string& content) {
  fs::path p = TRY(requireDestructiveTarget(files_.VaultPath(), path));
  return files_.WriteEncryptedFile(p, content);
}

Result<> FileOps::CreateFile(const std::string& path) {
  fs::path p = TRY(requireDestructiveTarget(files_.VaultPath(), path));
  TRY(files_.CreateFile(p));
  if (auto s = stores(); s.index) logFailure(s.index->IndexNote(p), "failed to index new note");
  return {};
}

Result<> FileOps::CreateDir(const std::string& path) {
  fs::path p = TRY(requireDestructiveTarget(files_.VaultPath(), path));
  return files_.CreateDir(p);
}

Result<> FileOps::Delete(const std::string& path) {
  fs::path p = TRY(requireDestructiveEntry(files_.VaultPath(), path));
  TRY(files_.Delete(p));
  // The file service has released its locks by now.
  OpenStores s = stores();
  if (s.index) logFailure(s.index->RemoveSubtree(p), "failed to remove note(s) from index");
  if (s.embeddings) logFailure(s.embeddings->RemoveSubtree(p), "failed to remove note embedding(s)");
  return {};
}

Result<> FileOps::Rename(const std::string& from, const std::string& to) {
  // Read once, so both names are checked against the same vault even if another is opened
  // meanwhile.
  const fs::path vault = files_.VaultPath();
  fs::path src = TRY(requireDestructiveEntry(vault, from));
  fs::path dst = TRY(requireDestructiveEntry(vault, to));
  TRY(files_.Rename(src, dst));
  OpenStores s = stores();
  if (s.index) logFailure(s.index->RemoveSubtree(src), "failed to remove old note(s) from index");
  if (s.embeddings) logFailure(s.embeddings->RemoveSubtree(src), "failed to remove old note embedding(s)");
  // IndexPath takes a single note as well as a folder, and it can find them at dst only after the
  // move.
  if (s.index) logFailure(s.index->IndexPath(dst), "failed to index renamed note(s)");
  return {};
}

Result<std::string> FileOps::ImportAttachment(const std::string& source, const std::string& notePath) {
  const fs::path vault = files_.VaultPath();
  fs::path note = TRY(requireDestructiveTarget(vault, notePath));
  auto root = TRY(files_.vaultRoot());
  // A missing root comes back as success with a null pointer, so it is turned into an error before
  // the dereference below.
  if (!root) return ErrPathOutsideVault;
  // The qualifier selects the free function, which this member of the same name would otherwise
  // hide.
  fs::path dest = TRY(vault::ImportAttachment(*root, source, note));
  return dest.string();
}

Result<> FileOps::OpenVaultFile(const std::string& path) {
  fs::path p = TRY(requireUserPath(files_.VaultPath(), path));
  std::string url = TRY(vaultFileURL(p));
  // Checked last, so a bad path gets its own error even in a session without a handler.
  if (!deps_.openURL) return Error("opening files is unavailable in this session");
  return deps_.openURL(url);
}

}  // namespace zz::vault
