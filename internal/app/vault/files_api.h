#pragma once
// The vault family's file operations: listing, reading, writing,
// creating, deleting and renaming vault files, and attachments. Each passes
// its path through the right guard inside vault::FileOps; the UI gets the
// error's text when one refuses.

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/app/host/host.h"
#include "internal/app/vault/open_vault.h"
#include "internal/vault/file_service.h"

namespace zz::app {

class FilesApi {
 public:
  FilesApi(Host& host, OpenVault& vault) : host_(host), vault_(vault) {}

  std::string VaultPath();
  Result<std::vector<vault::FileEntry>> ListFiles(std::string path);
  Result<vault::FileTree> GetFileTree(std::string path);
  Result<vault::FileTree> GetFolder(std::string path);
  Result<std::vector<std::string>> ListNotePaths(const Context& ctx);
  Result<std::string> ReadFile(std::string path);
  // With `expected` (the text the editor last read or saved) the note is
  // written only while it still holds that text; otherwise the write is
  // refused with "the note changed since it was read -- …".
  Result<> WriteFile(std::string path, std::string content, std::optional<std::string> expected);
  Result<> WriteEncryptedFile(std::string path, std::string content);
  Result<> CreateFile(std::string path);
  Result<> CreateDir(std::string path);
  Result<> Delete(std::string path);
  Result<> Rename(std::string from, std::string to);

  // The file the user picked to attach ("" when cancelled).
  Result<std::string> SelectAttachmentFile();
  Result<std::string> ImportAttachment(std::string source, std::string notePath);
  Result<> OpenVaultFile(std::string path);

 private:
  Host& host_;
  OpenVault& vault_;
};

}  // namespace zz::app
