#include "internal/app/synchub/note_merge.h"

#include <mutex>

#include "base/text.h"
#include "internal/vault/frontmatter.h"
#include "internal/vault/note_target.h"

namespace zz::app {

Result<bool> mergeIntoNote(vault::FileService& files, const std::filesystem::path& note, std::string_view shown,
                           const NoteMergeFn& merge, const std::function<void(const std::filesystem::path&)>& beforeWrite) {
  // A leaf lock: nothing else is taken while it is held but the file
  // service's own per-path lock.
  static std::mutex merges;
  std::lock_guard one(merges);
  for (int attempt = 0; attempt < kNoteMergeAttempts; ++attempt) {
    const std::string read = TRY(vault::readOptionalPlainNote(files, note));
    const std::string merged = merge(read);
    if (merged == read) return false;
    if (beforeWrite) beforeWrite(note);
    // A save between the read and this write refuses it; the next round
    // merges into what is there now.
    auto written = files.WriteFileIfUnchanged(note, merged, read);
    if (written) return true;
    if (!written.error().Is(vault::ErrNoteChangedOnDisk)) return written.error();
  }
  return Errorf("note {} changed during the sync; try again", Quote(shown));
}

}  // namespace zz::app
