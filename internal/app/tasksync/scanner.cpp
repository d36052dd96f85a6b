/*
 * Lists, reads and rewrites vault notes for task sync, refusing encrypted ones in each of the
 * three operations. A listing walks the vault in batches, reads each batch into slots in walk
 * order, then filters the slots into the result. A single read applies the same tests to one path
 * and answers an empty optional where a listing would have skipped the note. A write depends on
 * text read earlier, since that text is the proof that the file has not changed in between. The
 * operations share the file service, the withhold callback and a flag that remembers a listing cut
 * short at the cap.
 */
#include "internal/app/tasksync/scanner.h"

#include <optional>

#include "base/fs.h"
#include "base/text.h"
#include "internal/vault/frontmatter.h"
#include "internal/vault/guards.h"
#include "internal/vault/note_errors.h"
#include "internal/vault/note_walker.h"
#include "internal/vault/vault_root.h"

namespace zz::app {

namespace {

// A path that is empty or only blanks means no vault is open; the trimmed path is what the callers
// build on.
Result<fs::path> openVaultRoot(const vault::FileService& files) {
  std::string root(base::TrimSpace(files.VaultPath().string()));
  if (root.empty()) return Error(vault::ErrNoVaultOpen);
  return fs::path(root);
}

// Notes are read this many at a time, on a few readers.
constexpr std::size_t kBatch = 256;
constexpr int kReaders = 4;

// A name must have at least one character, since front() on an empty view is undefined. The
// folder's own path plays no part, only its name.
bool visibleFolder(std::string_view, std::string_view name) { return name.front() != '.'; }

}  // namespace

Result<std::vector<tasksync::VaultNote>> TaskSyncVaultScanner::ListUnencryptedNotes(const Context& ctx) {
  const fs::path root = TRY(openVaultRoot(files_));
  std::shared_ptr<const vault::VaultRoot> dir = TRY(files_.vaultRoot());
  // The vault's notes outside hidden folders, each read once through its
  // descriptor and tested for the armor header before anything else looks
  // at its bytes.
  vault::NoteWalker walk = TRY(vault::NoteWalker::Open(*dir, {}, {visibleFolder, false}));
  std::vector<tasksync::VaultNote> notes;
  bool capped = false;
  std::vector<vault::WalkedNote> batch;
  // The condition is tested after the body, so notes delivered together with a final false from
  // Next are still read and listed.
  for (bool more = true; more && !capped;) {
    batch.clear();
    more = TRY(walk.Next(ctx, kBatch, batch));
    // One slot per walked note keeps the result in walk order, whatever order the reads finish in.
    std::vector<std::optional<std::string>> read(batch.size());
    TRY(vault::readWalkedNotes(ctx, batch, root, kTaskSyncMaxNoteBytes, kReaders,
                               [&](std::size_t i, Result<vault::NoteText> text) {
                                 // A failed read or encrypted text leaves the slot empty, and the
                                 // loop below skips that note without failing the listing.
                                 if (text && !vault::looksPGPEncrypted(text->text)) read[i] = std::move(text->text);
                               }));
    for (std::size_t i = 0; i < batch.size(); ++i) {
      if (!read[i]) continue;
      // Runs before the moves below, because it needs both path and text intact. An empty callback
      // withholds nothing.
      if (withhold_ && withhold_(batch[i].rel, *read[i])) continue;
      // Tested only once a note has passed every filter: a vault with exactly 5000 eligible notes
      // is complete and not capped, while the 5001st sets the flag and ends both loops.
      if (notes.size() >= kTaskSyncNoteCap) {
        capped = true;
        break;
      }
      notes.push_back({std::move(batch[i].rel), std::move(*read[i])});
    }
  }
  // Set but not cleared here, so a later, shorter listing leaves HitCap() true.
  if (capped) hitCap_.store(true);
  return notes;
}

Result<std::optional<tasksync::VaultNote>> TaskSyncVaultScanner::ReadNote(const Context& ctx,
                                                                          const std::string& relPath) {
  TRY(ctx.Check());
  const fs::path root = TRY(openVaultRoot(files_));
  std::shared_ptr<const vault::VaultRoot> dir = TRY(files_.vaultRoot());
  // Only a note a listing would give: a note's name outside hidden and
  // program folders, reached without a link, a regular file within the
  // cap, not encrypted and not withheld.
  const fs::path rel = fs::path(relPath).lexically_normal();
  // Tests run on the normalized path: "a/../b.md" is judged as "b.md", while "../b.md" keeps its
  // leading ".." and is refused by the loop below.
  if (rel.empty() || rel.is_absolute() || !vault::isNoteName(rel.filename().string()) ||
      vault::inProgramFolder(rel.generic_string())) {
    return std::optional<tasksync::VaultNote>();
  }
  // Checks the folders only; the file name has already been through isNoteName.
  for (const auto& part : rel.parent_path()) {
    if (part == ".." || !visibleFolder({}, part.native())) return std::optional<tasksync::VaultNote>();
  }
  auto fd = vault::openVaultNote(dir->dir(), rel);
  if (!fd) return std::optional<tasksync::VaultNote>();
  auto content = base::readWholeFd(fd->get(), root / rel, kTaskSyncMaxNoteBytes);
  if (!content || vault::looksPGPEncrypted(*content)) return std::optional<tasksync::VaultNote>();
  if (withhold_ && withhold_(rel.generic_string(), *content)) return std::optional<tasksync::VaultNote>();
  return std::optional<tasksync::VaultNote>(tasksync::VaultNote{rel.generic_string(), std::move(*content)});
}

// `expected` is the text the caller based its edit on. If the file no longer matches, the
// service's error becomes tasksync::ErrNoteChanged, which the sync can recognise without knowing
// the vault's errors; other failures pass through unchanged.
Result<> TaskSyncVaultScanner::WriteNoteAtomic(const Context&, const std::string& relPath, const std::string& expected,
                                               const std::string& content) {
  const fs::path root = TRY(openVaultRoot(files_));
  const fs::path target = TRY(vault::requireDestructiveTarget(root, root / fs::path(relPath).make_preferred()));
  if (vault::hasEncryptedPrefix(target)) return Error(kEncryptedNoteRefused);
  auto w = files_.WriteFileIfUnchanged(target, content, expected);
  if (!w && w.error().Is(vault::ErrNoteChangedOnDisk)) return Error(tasksync::ErrNoteChanged);
  return w;
}

}  // namespace zz::app
