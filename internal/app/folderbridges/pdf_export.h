#pragma once
// The tagged-note PDF export: every note of the vault whose text carries a
// tag, rendered as a PDF into one folder outside the vault.

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/timefmt.h"

namespace zz::app {

class FolderBridgesConnector;

inline constexpr const char* kExportPickerTitle = "Choose Export Destination Folder";
inline constexpr Sentinel ErrExportTagRequired{"tag is required for outbound PDF filing"};

// Whether the text, lower-cased, holds "#" or "- " followed by the tag
// (lower-case already): an inline tag, a longer tag that begins with it,
// or a list item (a front-matter tag list's too) that begins with it.
bool noteContainsTag(std::string_view content, std::string_view tag);

// Writes one PDF per tagged note of the vault into the folder `dest`, flat,
// named by `today`'s UTC date and the note's title; a file of that name is
// replaced, so of two notes with one title the one walked later stays. The
// vault is walked as every reader walks it (no links followed, the
// program's folders skipped). Notes that cannot be read, are encrypted,
// hold any OpenPGP armor or are over the writer's size cap are skipped. The
// number of notes written (two with one title count twice); a write
// failure ends the export with its error, and what was written stays.
Result<int> renderTaggedNotesToDir(const Context& ctx, const std::filesystem::path& vault, const std::string& tag,
                                   const std::string& dest, base::SysTime today);

// The bound operation of the export, on the folder bridges' shared pieces
// (the open vault, the bindings, the folder dialog and the outside-folder
// rules). It belongs to the "filesAutomation" integration.
class TaggedNotesPDFExport {
 public:
  // `now` empty: the system clock.
  TaggedNotesPDFExport(FolderBridgesConnector& bridges, std::function<base::SysTime()> now = {});

  // The number of PDFs written into the destination: the outside folder of
  // the drive pair `pairId`, or with no pair id a folder chosen in the
  // dialog (0 when it is cancelled). The tag is matched trimmed, lower-cased
  // and without one leading "#".
  Result<int> SyncHubExportTaggedNotesPDF(const Context& ctx, std::string tag, std::string pairId);

  // The destination folder; "" when the dialog was cancelled.
  Result<std::string> resolveOutboundExportDir(const std::string& pairId);

 private:
  FolderBridgesConnector& bridges_;
  std::function<base::SysTime()> now_;
};

}  // namespace zz::app
