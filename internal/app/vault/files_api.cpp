/*
 * Hands the bound file operations to vault::FileOps, where the path guards are, and returns its
 * results and errors unchanged. Only picking an attachment goes to the host instead, because it
 * needs a dialog.
 */
#include "internal/app/vault/files_api.h"

#include "internal/vault/file_ops.h"

namespace zz::app {

std::string FilesApi::VaultPath() { return vault_.fileOps().VaultPath(); }
Result<std::vector<vault::FileEntry>> FilesApi::ListFiles(std::string path) { return vault_.fileOps().ListFiles(path); }
Result<vault::FileTree> FilesApi::GetFileTree(std::string path) { return vault_.fileOps().GetFileTree(path); }
Result<vault::FileTree> FilesApi::GetFolder(std::string path) { return vault_.fileOps().GetFolder(path); }
Result<std::vector<std::string>> FilesApi::ListNotePaths(const Context& ctx) {
  return vault_.fileOps().ListNotePaths(ctx);
}
Result<std::string> FilesApi::ReadFile(std::string path) { return vault_.fileOps().ReadFile(path); }
Result<> FilesApi::WriteFile(std::string path, std::string content, std::optional<std::string> expected) {
  // An empty expected text still counts as given, so it goes through the comparison; only an
  // absent one takes the plain write.
  if (expected) return vault_.fileOps().WriteFileIfUnchanged(path, content, *expected);
  return vault_.fileOps().WriteFile(path, content);
}
Result<> FilesApi::WriteEncryptedFile(std::string path, std::string content) {
  return vault_.fileOps().WriteEncryptedFile(path, content);
}
Result<> FilesApi::CreateFile(std::string path) { return vault_.fileOps().CreateFile(path); }
Result<> FilesApi::CreateDir(std::string path) { return vault_.fileOps().CreateDir(path); }
Result<> FilesApi::Delete(std::string path) { return vault_.fileOps().Delete(path); }
Result<> FilesApi::Rename(std::string from, std::string to) { return vault_.fileOps().Rename(from, to); }

// Only reports the picked path and copies nothing; the import is a separate call,
// ImportAttachment, which takes that path as its source. Fails while the application window is not
// ready.
Result<std::string> FilesApi::SelectAttachmentFile() {
  platform::OpenDialogOptions o;
  o.title = "Attach a file to this note";
  return host_.openFileDialog(o);
}

Result<std::string> FilesApi::ImportAttachment(std::string source, std::string notePath) {
  return vault_.fileOps().ImportAttachment(source, notePath);
}

Result<> FilesApi::OpenVaultFile(std::string path) { return vault_.fileOps().OpenVaultFile(path); }

}  // namespace zz::app
