#pragma once
// The Apple Health archive import as the application runs it: ask for the
// file, read it with the hardened reader, write one day note per day.
// Everything the application owns (the open vault, the dialog, the path
// guard, the file service) comes in through the ports below.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "internal/synchub/applehealth/metrics.h"
#include "internal/vault/note_errors.h"

namespace zz::synchub::applehealth {

// The vault's own: one identity wherever it is tested.
inline constexpr const Sentinel& ErrNoVault = vault::ErrNoVaultOpen;

// The open-file dialog the import shows.
inline constexpr std::string_view kPickerTitle = "Choose Apple Health export.zip or export.xml";
inline constexpr std::string_view kPickerFilterName = "Archives";
inline constexpr std::string_view kPickerPattern = "*.zip;*.xml";

// Shows the open-file dialog (title, filter name, patterns joined by ";");
// the chosen path, or "" when cancelled.
using FilePicker =
    std::function<Result<std::string>(std::string_view title, std::string_view filterName, std::string_view pattern)>;

// Where day notes go: the guard every destructive write passes, and the
// vault's writer (history, encryption kept, atomic replace).
class DayNoteWriter {
 public:
  virtual ~DayNoteWriter() = default;
  virtual Result<std::filesystem::path> RequireDestructiveTarget(const std::filesystem::path& p) = 0;
  virtual Result<> WriteFile(const std::filesystem::path& p, std::string_view text) = 0;
};

struct WriteOutcome {
  int written = 0;
  std::optional<Error> error;  // the refusal or write error that ended the loop
};

// Writes each day's note at its path, replacing what is there. A day that
// cannot be rendered is skipped; the first refused path or failed write
// stops the loop, and the notes written before it stay.
WriteOutcome writeAppleHealthRollups(DayNoteWriter& w, const std::filesystem::path& vault,
                                     const std::vector<DailyMetrics>& days, SysTime updated);

// The whole operation: the number of day notes written; 0 without an error
// when the dialog is cancelled. `vault` is empty when no vault is open.
Result<int> ImportAppleHealthArchive(const Context& ctx, const std::filesystem::path& vault, const FilePicker& pick,
                                     DayNoteWriter& w, SysTime now);

}  // namespace zz::synchub::applehealth
