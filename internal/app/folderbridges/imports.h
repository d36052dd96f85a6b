#pragma once
// Notes brought into the vault from outside it: the one writer every import
// ends in, and the scan of an outside folder's top-level Markdown and text
// files.
//
// Each outside item has an import key for the life of the vault ("inbox:",
// "macnotes:", "export:", "keep:" and the item's name). The bindings file
// keeps, per key, the hash of what was last written and the note it wrote,
// so that an unchanged item is never written twice, a changed one replaces
// its own note, and no import ever replaces a file its key did not write:
// a taken name gets the first free "slug-2.md", "slug-3.md" and so on.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/app/folderbridges/bindings.h"
#include "internal/vault/file_service.h"

namespace zz::app {

// The most bytes an imported file may hold.
inline constexpr std::size_t kImportFileCap = std::size_t{16} << 20;
// Written notes whose records go into one rewrite of the bindings file.
inline constexpr std::size_t kImportRecordBatch = 100;

// The note text of an imported item: front matter with the tags (only when
// there are any), a "# " heading of the title unless the body begins with
// one, the body trimmed, one line break at the end.
std::string buildImportedMarkdownDoc(std::string_view title, std::string_view body,
                                     const std::vector<std::string>& tags);

// "sha256:" and the hex digest of bytes.
std::string importContentHash(std::string_view bytes);

struct ImportedNoteWriterOptions {
  // Written notes per rewrite of the bindings file; 1 records each note at
  // once.
  std::size_t batch = kImportRecordBatch;
  // A test seam: asked before each note is written; its error is the
  // write's.
  std::function<Result<>(const fs::path& target)> beforeWrite;
};

// Writes imported notes into the open vault. The bindings are loaded once,
// at the first item. Notes are written in batches (a few at a time, each
// flushed), at the batch's size and at flush(); then the records of the
// notes written go into the bindings file in one rewrite, each only after
// its note was written. A batch's first failed write is the error of the
// call that ran it (the other notes of the batch stay written and
// recorded). What is still pending when the writer is destroyed is written
// then (an error there is lost: call flush() to see it). One writer serves
// one pass, on one thread.
class ImportedNoteWriter {
 public:
  ImportedNoteWriter(vault::FileService& files, std::mutex& hubLock, ImportedNoteWriterOptions options = {});
  ~ImportedNoteWriter();
  ImportedNoteWriter(const ImportedNoteWriter&) = delete;
  ImportedNoteWriter& operator=(const ImportedNoteWriter&) = delete;

  // Writes the item's note into destDir (an absolute vault subfolder, as
  // validateSyncHubVaultSubfolder gives it) unless the key already maps to
  // exactly this hash. True when a note is written (with a batch larger
  // than one, by the time the batch is flushed). A failed write records
  // nothing, so the next pass tries again.
  Result<bool> writeImportedNoteOnce(const std::string& key, const std::string& hash, const fs::path& destDir,
                                     std::string_view title, std::string_view body,
                                     const std::vector<std::string>& tags);
  // Adds the pending records to the bindings file.
  Result<> flush();

 private:
  enum class Write : unsigned char { kNone, kReplace, kCreate };
  struct Pending {
    std::string key, hash, rel;
    fs::path target;
    std::string doc;
    Write write;
  };
  Result<fs::path> chooseTarget(const fs::path& vault, const fs::path& destDir, const std::string& slug,
                                const std::string& recorded, const std::string& doc, bool& same);
  Result<> writeNote(const Pending& p);

  vault::FileService& files_;
  std::mutex& hubLock_;
  ImportedNoteWriterOptions options_;
  std::optional<LocalBindingsManifest> loaded_;  // as loaded, with this writer's items applied
  std::vector<Pending> pending_;
  std::set<fs::path> reserved_;  // the pending notes' paths
};

// Imports the top-level ".md" and ".txt" files (any case; no folders, no
// links, only regular files of at most kImportFileCap bytes, opened without
// blocking; others are skipped) of sourceDir, in name order, into the vault
// subfolder destRel ("" means "Inbox"), under the keys "inbox:" and the
// file name. Returns the number of notes written; the first write error
// ends the scan, with what was written before it recorded.
Result<int> importMarkdownFromExternalDir(const Context& ctx, vault::FileService& files, std::mutex& hubLock,
                                          const fs::path& sourceDir, std::string_view destRel,
                                          ImportedNoteWriterOptions options = {});

}  // namespace zz::app
