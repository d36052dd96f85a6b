/*
 * Turns a chosen archive into day notes in the vault. The archive is read to its end before the
 * first note is written, so an archive that is refused changes no note.
 */
#include "internal/synchub/applehealth/import.h"

#include "internal/synchub/applehealth/reader.h"

namespace zz::synchub::applehealth {

WriteOutcome writeAppleHealthRollups(DayNoteWriter& w, const std::filesystem::path& vault,
                                     const std::vector<DailyMetrics>& days, SysTime updated) {
  WriteOutcome out;
  for (const DailyMetrics& m : days) {
    auto note = RenderHealthDaily(m, updated);
    if (!note) continue;
    const std::filesystem::path full = vault / std::filesystem::path(note->path).make_preferred();
    // The rendered path is relative to the vault. What gets written is the path the guard returns,
    // not this one.
    auto target = w.RequireDestructiveTarget(full);
    if (!target) {
      out.error = target.error();
      return out;
    }
    if (auto r = w.WriteFile(*target, note->text); !r) {
      out.error = r.error();
      return out;
    }
    ++out.written;
  }
  return out;
}

Result<int> ImportAppleHealthArchive(const Context& ctx, const std::filesystem::path& vault, const FilePicker& pick,
                                     DayNoteWriter& w, SysTime now) {
  // Comes before the dialog, so nobody picks a file that has nowhere to go.
  if (vault.empty()) return ErrNoVault;
  const std::string path = TRY(pick(kPickerTitle, kPickerFilterName, kPickerPattern));
  if (path.empty()) return 0;
  const ImportSummary summary = TRY(ImportArchive(ctx, path));
  WriteOutcome out = writeAppleHealthRollups(w, vault, summary.days, now);
  // On an error the count of notes already written is not reported, though those notes stay.
  if (out.error) return *out.error;
  return out.written;
}

}  // namespace zz::synchub::applehealth
