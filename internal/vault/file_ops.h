#pragma once
// The file operations the UI calls, each whole in one call: the path passes its
// guard, the file service does the work, and creation, deletion and renaming
// keep the full-text index and the embedding store in step at once. A bound
// operation is one call into this class. Index and embedding failures after
// a successful file operation are logged, never returned.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/vault/file_service.h"

namespace zz::vault {

// What the operations need of the open vault's search index.
class NoteIndexHooks {
 public:
  virtual ~NoteIndexHooks() = default;
  virtual Result<> IndexNote(const fs::path& path) = 0;
  // A single note or every note below a folder.
  virtual Result<> IndexPath(const fs::path& path) = 0;
  // The path and everything below it.
  virtual Result<> RemoveSubtree(const fs::path& path) = 0;
};

// What the operations need of the open vault's embedding store.
class EmbeddingHooks {
 public:
  virtual ~EmbeddingHooks() = default;
  // The path and everything below it; the store file follows within seconds.
  virtual Result<> RemoveSubtree(const fs::path& path) = 0;
  // The same, with the store file written before it returns: for a note
  // whose text must leave the disk at once (one just encrypted).
  virtual Result<> RemoveNow(const fs::path& path) = 0;
};

// The stores open right now; either may be missing.
struct OpenStores {
  std::shared_ptr<NoteIndexHooks> index;
  std::shared_ptr<EmbeddingHooks> embeddings;
};

class FileOps {
 public:
  struct Deps {
    // Reads the current stores (under the open-vault lock); empty: none.
    std::function<OpenStores()> stores;
    // Hands a file URL to the system's handler without waiting for it.
    std::function<Result<>(const std::string& url)> openURL;
  };

  FileOps(FileService& files, Deps deps) : files_(files), deps_(std::move(deps)) {}

  std::string VaultPath() const { return files_.VaultPath().string(); }
  Result<std::vector<FileEntry>> ListFiles(const std::string& path) const;
  Result<FileTree> GetFileTree(const std::string& path) const;
  Result<FileTree> GetFolder(const std::string& path) const;
  // The absolute paths of every note of the vault, in walk order.
  Result<std::vector<std::string>> ListNotePaths(const Context& ctx) const;
  Result<std::string> ReadFile(const std::string& path) const;
  Result<> WriteFile(const std::string& path, const std::string& content);
  // Writes only while the note holds `expected`, what the writer last read
  // or saved; else ErrNoteChangedOnDisk and nothing is written.
  Result<> WriteFileIfUnchanged(const std::string& path, const std::string& content, const std::string& expected);
  Result<> WriteEncryptedFile(const std::string& path, const std::string& content);
  Result<> CreateFile(const std::string& path);
  Result<> CreateDir(const std::string& path);
  // Act on a link itself, never on what it points to.
  Result<> Delete(const std::string& path);
  Result<> Rename(const std::string& from, const std::string& to);

  // Returns the new attachment's absolute path.
  Result<std::string> ImportAttachment(const std::string& source, const std::string& notePath);
  Result<> OpenVaultFile(const std::string& path);

 private:
  OpenStores stores() const { return deps_.stores ? deps_.stores() : OpenStores{}; }

  FileService& files_;
  const Deps deps_;
};

}  // namespace zz::vault
