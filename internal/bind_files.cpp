/*
 * Exposes App's file operations under the names that callers of the bridge use. A call goes from
 * the registry to a FilesApi method and on to app_.fileOps(), whose result or error is returned
 * unchanged. No path is checked or altered at this level, so rules about paths belong in the layer
 * below. Choosing an attachment is the exception: it opens a dialog through App.
 */
#include "internal/bind_files.h"

#include "internal/app.h"
#include "internal/bind.h"
#include "internal/vault/file_ops.h"

namespace zz::app {

std::string FilesApi::VaultPath() { return app_.fileOps().VaultPath(); }
Result<std::vector<vault::FileEntry>> FilesApi::ListFiles(std::string path) { return app_.fileOps().ListFiles(path); }
Result<vault::FileTree> FilesApi::GetFileTree(std::string path) { return app_.fileOps().GetFileTree(path); }
Result<std::string> FilesApi::ReadFile(std::string path) { return app_.fileOps().ReadFile(path); }
Result<> FilesApi::WriteFile(std::string path, std::string content) {
  return app_.fileOps().WriteFile(path, content);
}
Result<> FilesApi::WriteEncryptedFile(std::string path, std::string content) {
  return app_.fileOps().WriteEncryptedFile(path, content);
}
Result<> FilesApi::CreateFile(std::string path) { return app_.fileOps().CreateFile(path); }
Result<> FilesApi::CreateDir(std::string path) { return app_.fileOps().CreateDir(path); }
Result<> FilesApi::Delete(std::string path) { return app_.fileOps().Delete(path); }
Result<> FilesApi::Rename(std::string from, std::string to) { return app_.fileOps().Rename(from, to); }

// Only asks for a path and copies nothing. Bringing the file in takes a second call,
// ImportAttachment, with that path and the note's.
Result<std::string> FilesApi::SelectAttachmentFile() {
  platform::OpenDialogOptions o;
  o.title = "Attach a file to this note";
  return app_.openFileDialog(o);
}

Result<std::string> FilesApi::ImportAttachment(std::string source, std::string notePath) {
  return app_.fileOps().ImportAttachment(source, notePath);
}

Result<> FilesApi::OpenVaultFile(std::string path) { return app_.fileOps().OpenVaultFile(path); }

// The strings are what callers depend on, apart from the C++ names: renaming a method needs no
// change on their side as long as its string stays the same.
void bindFiles(Registry& appOps, App& app) {
  appOps.with(app.filesApi())
      .bind("VaultPath", &FilesApi::VaultPath)
      .bind("ListFiles", &FilesApi::ListFiles)
      .bind("GetFileTree", &FilesApi::GetFileTree)
      .bind("ReadFile", &FilesApi::ReadFile)
      .bind("WriteFile", &FilesApi::WriteFile)
      .bind("WriteEncryptedFile", &FilesApi::WriteEncryptedFile)
      .bind("CreateFile", &FilesApi::CreateFile)
      .bind("CreateDir", &FilesApi::CreateDir)
      .bind("Delete", &FilesApi::Delete)
      .bind("Rename", &FilesApi::Rename)
      .bind("SelectAttachmentFile", &FilesApi::SelectAttachmentFile)
      .bind("ImportAttachment", &FilesApi::ImportAttachment)
      .bind("OpenVaultFile", &FilesApi::OpenVaultFile);
}

}  // namespace zz::app
