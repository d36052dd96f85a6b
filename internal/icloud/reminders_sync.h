#pragma once
// One iCloud reminder list kept in step with a checklist note: items added
// on either side appear on the other, ticking or unticking reaches the
// other side, removing a line from the note deletes its reminder. A JSON
// snapshot of the last pass tells a change from a deletion. Lines and
// reminders are matched by their normalised title; the first of a key
// wins; no line is ever removed from the note.

#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/icloud/records.h"

namespace zz::icloud {

inline constexpr Sentinel errCalDAVReminderListNotFound{"icloud CalDAV reminder list not found"};
inline constexpr Sentinel errCalDAVRemindersSnapshotUnreadable{"icloud CalDAV reminders snapshot is unreadable"};
inline constexpr Sentinel errCalDAVSyncInProgress{"a caldav reminders sync is already in progress"};
inline constexpr Sentinel errCalDAVDeletesHeldBack{
    "caldav reminders sync skipped deletes: they would remove most of the synced items"};

inline constexpr char kCalDAVSnapshotTempPattern[] = ".icloud-reminders-*.json";

struct CalDAVRemindersSyncRequest {
  std::string ListNameOrPath;  // a list's display name or its path
  std::string NoteRelPath;     // relative to the vault, or absolute inside it
};
void from_json(const Json& j, CalDAVRemindersSyncRequest& r);

struct ReminderSyncResult {
  std::string ListPath;
  std::string ListName;
  int Created = 0;  // reminders made from note lines, plus lines appended
  int Updated = 0;  // states pushed to CalDAV, plus lines changed
  int Deleted = 0;  // reminders whose line left the note
  int Skipped = 0;  // lines whose reminder went on the CalDAV side; deletes held back
  std::vector<Error> Errors;  // per item, in order; never serialised
};
void to_json(Json& j, const ReminderSyncResult& r);

// "icloud-caldav-reminders-" + slug + ".json": the argument trimmed, lower
// case, runs outside [a-z0-9_-] as one "-", "-" trimmed; "default" when
// nothing is left.
std::string caldavSnapshotSlug(std::string_view listNameOrPath);
std::string caldavSnapshotFileName(std::string_view listNameOrPath);

// The note's text; nothing when it does not exist.
using NoteReader = std::function<Result<std::optional<std::string>>()>;
using NoteWriter = std::function<Result<>(const std::string& text)>;

// The passes of the process: one at a time per snapshot.
class CalDAVReminderSync {
 public:
  // One pass. A failure of the arguments, the snapshot, the listings, the
  // note's reading or writing or the snapshot's writing ends it; a failed
  // create, delete or state push lands in Errors and the pass goes on. A
  // second pass over a snapshot while one runs fails with
  // errCalDAVSyncInProgress.
  Result<ReminderSyncResult> SyncCalDAVListWithChecklistNote(const Context& ctx, const ReminderListBackend* backend,
                                                              std::string_view listNameOrPath,
                                                              const std::filesystem::path& snapshotPath,
                                                              const NoteReader& readNote,
                                                              const NoteWriter& writeNote);

 private:
  // Guards running_, the snapshot paths of the passes under way. A leaf
  // lock, held only to add or remove a path.
  std::mutex mu_;
  std::set<std::string> running_;
};

}  // namespace zz::icloud
