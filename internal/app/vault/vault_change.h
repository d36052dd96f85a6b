#pragma once
// The open vault's change handler: keeps the search index and the embedding
// store in step with the notes on disk, whoever changed them. It runs on the
// file watcher's task, one change at a time, and uses only the stores it was
// built with, never the vault opened after them.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "internal/vault/file_ops.h"
#include "internal/vault/ports.h"

namespace zz::app {

namespace fs = std::filesystem;

// Where the handler sends index work. Each call only hands the change over:
// the work is done later, in the order of the calls, and its failures are
// logged there, so the watcher never waits for the index.
class ChangeIndex {
 public:
  virtual ~ChangeIndex() = default;
  virtual void NoteWritten(const fs::path& note) = 0;    // index the note
  virtual void FolderAdded(const fs::path& folder) = 0;  // index every note below it
  virtual void PathGone(const fs::path& path) = 0;       // drop it and everything below it
  // A whole-vault walk after the changes handed over before it, for when
  // the watcher lost changes.
  virtual void ChangesLost() = 0;
};

struct ChangeTargets {
  std::shared_ptr<ChangeIndex> index;                 // none: nothing indexed
  std::shared_ptr<vault::EmbeddingHooks> embeddings;  // none: nothing removed
  // Offered every written note once it is handed to the index (the
  // auto-maintenance queue, which decides itself whether it is on and waits
  // for quiet); empty: none.
  std::function<void(const fs::path&)> noteWritten;
  // Told every path that changed once the change is handed over (the UI's
  // change feed): files and folders of the vault and its trash, never the
  // vault's own data in `.keys` and `.zedizedu` nor temporary files of
  // atomic writes; the vault folder itself when changes were lost. Empty:
  // none.
  std::function<void(const fs::path&)> changed;
};

// The reported path cleaned and resolved through its nearest existing
// ancestor (the cleaned path when nothing resolves), so a deleted file keeps
// its name below its resolved folder.
fs::path canonicalEventPath(const std::string& reported);

// The callback for the file service. Changes outside the vault, in its
// metadata folder `.zedizedu` or the UI's trash `.zariva-trash`, and to
// temporary files of atomic writes are ignored. A created or modified ".md"
// file (any case) is indexed; a created folder has every note below it
// indexed; a deleted or renamed-away path loses itself and everything below
// it from the index and the embeddings, unless it exists again. A "create"
// for the vault folder itself (the watcher lost changes) asks for a
// whole-vault walk. Every change that passes is then told to `changed`,
// also of files that are not notes and in the trash.
std::function<void(const vault::FileChangeEvent&)> vaultChangeHandler(ChangeTargets targets, const fs::path& vault);

}  // namespace zz::app
