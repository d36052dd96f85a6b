#pragma once
// The open vault's change handler: keeps the search index and the embedding
// store in step with the notes on disk, whoever changed them. It runs on the
// file watcher's task, one change at a time, and uses only the stores it was
// built with, never the current ones of App.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "internal/vault/file_ops.h"
#include "internal/vault/ports.h"

namespace zz::app {

namespace fs = std::filesystem;

struct ChangeTargets {
  std::shared_ptr<vault::NoteIndexHooks> index;         // none: nothing indexed
  std::shared_ptr<vault::EmbeddingHooks> embeddings;    // none: nothing removed
  // Starts a whole-vault index walk in the background, for when the watcher
  // lost changes.
  std::function<void()> reindexVault;
  // Offered every written note after indexing (the auto-maintenance queue,
  // which decides itself whether it is on); empty: none.
  std::function<void(const fs::path&)> noteWritten;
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
// for the vault folder itself starts a whole-vault walk.
std::function<void(const vault::FileChangeEvent&)> vaultChangeHandler(ChangeTargets targets,
                                                                       const fs::path& vault);

}  // namespace zz::app
