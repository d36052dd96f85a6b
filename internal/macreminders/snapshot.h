#pragma once
// The memory of a sync between one Reminders list and one Google Tasks
// list: per synced pair, what each side looked like after the last
// successful pass. One compact JSON file per list mapping, {"items": [...]},
// replaced atomically and flushed with its folder.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "internal/googletasks/googletasks.h"
#include "internal/macreminders/client.h"

namespace zz::macreminders {

namespace fs = std::filesystem;

inline constexpr Sentinel ErrSnapshotUnreadable{"mac reminders sync snapshot is unreadable"};
inline constexpr Sentinel ErrSnapshotDirNotSynced{
    "mac reminders sync snapshot was saved, but its directory could not be synced"};

// One side of a pair as last synced. Date-times keep the offset they were
// read with; the zero time (ZonedTime{}) stands for none and is written as
// midnight UTC of 1 January of year 1.
struct ItemState {
  std::string Name;
  std::string Notes;
  bool Completed = false;
  std::optional<ZonedTime> Due;  // the key is left out when absent
  // Reminders.app's modification date, the Google task's updated time, or
  // when the system wrote the reminder.
  ZonedTime Modified;
};

// One synced pair.
struct SyncItem {
  std::string AppleID;       // the reminder's ID
  std::string GoogleTaskID;  // the Google task's id
  ItemState Apple;
  ItemState Google;
  // The pair's version in the shared mapping registry; 0 when never
  // registered there.
  std::int64_t MappingVersion = 0;
};

// Names a reminder or a task: the entries Diff gives new items do not.
bool isTracked(const SyncItem& item);

ItemState StateFromReminder(const Reminder& r);
// Due and Modified from the task's RFC 3339 texts with their offsets; a
// text that does not parse gives no due date and the zero time.
ItemState StateFromTask(const googletasks::Task& t);

// An RFC 3339 text of a Google task as a time with its offset; none when it
// does not parse or lies outside the times this system counts (1678-2261).
std::optional<ZonedTime> taskTime(std::string_view text);

// The entries of the snapshot file; none, and no error, when there is no
// file yet. Any other failure wraps ErrSnapshotUnreadable, and error texts
// name the file, never its folders.
Result<std::vector<SyncItem>> Load(const fs::path& path);
// Replaces the file atomically (its permission bits kept, 0600 for a new
// one; missing folders made 0755) and flushes its folder. A folder flush
// that fails wraps ErrSnapshotDirNotSynced, with the new file in place.
Result<> Save(const fs::path& path, const std::vector<SyncItem>& items);

// Flushes a folder's entries to disk.
Result<> syncDir(const fs::path& dir);
// Save with the folder flush given.
Result<> saveWith(const fs::path& path, const std::vector<SyncItem>& items,
                  const std::function<Result<>(const fs::path& dir)>& flushDir);

// Save of bytes already encoded.
Result<> saveBytes(const fs::path& path, std::string_view bytes,
                   const std::function<Result<>(const fs::path& dir)>& flushDir);

// The file's bytes and back.
std::string encodeSnapshot(const std::vector<SyncItem>& items);
// The same bytes built entry by entry, for a writer that saves a growing
// list many times: entries appended to one text (comma-separated), then
// wrapped as the file.
void appendSnapshotEntry(std::string& out, const SyncItem& item);
std::string snapshotOfEntries(std::string_view entries);
Result<std::vector<SyncItem>> decodeSnapshot(std::string_view bytes);

}  // namespace zz::macreminders
