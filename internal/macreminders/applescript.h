#pragma once
// The AppleScript side of the Reminders client: the script texts, the
// reading of what they print, the classification of the runner's failures,
// and the runner over osascript.
//
// Everything a script prints is framed by three separator characters:
// character 29 between the six components of a date, 31 between the entries
// of one column, and 30 between columns.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/timefmt.h"
#include "internal/macreminders/client.h"
#include "platform/osascript.h"

namespace zz::macreminders {

inline constexpr char kDateSeparator = 29;
inline constexpr char kRecordSeparator = 30;
inline constexpr char kUnitSeparator = 31;

// Backslashes doubled, then double quotes escaped; nothing else changes.
std::string escapeAppleScriptString(std::string_view s);
// s without the column and entry separators (30 and 31); 29 stays.
std::string stripFieldDelimiterBytes(std::string_view s);
// Trailing line breaks removed, every non-empty line shifted by `depth`
// tabs, one line break at the end.
std::string indent(std::string_view text, int depth);
// The expression giving the six components of a date variable joined by
// character 29: year, month (1-12), day, hours, minutes, seconds.
std::string dateComponentsExpr(std::string_view variable);
// t's calendar date and clock time in its own offset, in whole seconds.
struct WallClock {
  int year;
  unsigned month, day;
  long long sinceMidnight;  // 0 to 86399
};
WallClock wallClockOf(const ZonedTime& t);
// Lines that set the variable dueDate to t's calendar date and clock time,
// read in t's own offset: the day is set to 1 before the year and month, and
// to its value after them, so that no month is ever too short on the way.
std::string setDateExpr(const ZonedTime& t);

std::string listListsScript();
std::string ensureListScript(std::string_view list);
std::string listRemindersScript(std::string_view list);
std::string createReminderScript(std::string_view list, const Reminder& r);
std::string updateReminderScript(std::string_view id, const Reminder& r);
std::string deleteReminderScript(std::string_view id);

// What an update prints when Reminders.app refused to remove a due date.
inline constexpr std::string_view kDueDateClearUnsupportedOutput = "due-date-clear-unsupported";

// The wall-clock time y-mo-d h:mi:s in the machine's local time zone (out of
// range values carry over, as 13 months are one year and one month). The
// offsets found are kept for the next calls: the dates of one listing
// mostly fall on days already seen.
class LocalTimes {
 public:
  Result<ZonedTime> At(long long y, long long mo, long long d, long long h, long long mi, long long s);

 private:
  // The instant of a wall-clock time in seconds, as the C library's zone
  // has it.
  ZonedTime offsetFor(long long wall);

  struct DayOffset {
    long long day;  // days since 1970 of the wall clock
    long offset;    // the offset all that day
  };
  static constexpr std::size_t kDaySlots = 1024;  // a power of two
  std::vector<DayOffset> days_;                   // by day, modulo kDaySlots
  std::optional<long> lastOffset_;
};

// The list names of a listing; none for an empty one.
std::vector<std::string> parseListNames(std::string_view output);
// The six components dateComponentsExpr prints, in local time; none for an
// empty text.
Result<std::optional<ZonedTime>> parseDateComponents(std::string_view text);
// The reminders of one list from its listing; fails as a whole.
Result<std::vector<Reminder>> parseReminders(const std::string& list, std::string_view output);

// The failure a runner's error detail (its standard error) stands for: a
// refused permission or a missing reminder; none for anything else.
std::optional<Error> classifyAppleScriptError(std::string_view detail);
// A failed run as the client reports it: classified by its detail (standard
// error trimmed, else the failure's own text), else "osascript failed:
// DETAIL: FAILURE" wrapping the failure.
Error runnerFailure(std::string_view errorOutput, const Error& failure);
// runAppleScript over the given runner: standard output trimmed, or
// runnerFailure. A runner that this platform lacks fails wrapping
// ErrRunnerUnavailable.
ScriptRunner runAppleScript(std::shared_ptr<platform::Osascript> runner);

// The message each operation puts around a failure (%q of the names).
Error listListsFailed(const Error& cause);
Error ensureListFailed(std::string_view list, const Error& cause);
Error listRemindersFailed(std::string_view list, const Error& cause);
Error createReminderFailed(std::string_view name, std::string_view list, const Error& cause);
Error updateReminderFailed(std::string_view id, const Error& cause);
Error deleteReminderFailed(std::string_view id, const Error& cause);

}  // namespace zz::macreminders
