#pragma once
// The records the CalDAV service hands out and takes back: collections,
// events and reminders, with their JSON forms, and the reminder-list port
// the checklist reconciler works through.

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "base/zoned_time.h"

namespace zz::icloud {

// One collection of the account.
struct Calendar {
  std::string Path;  // decoded absolute path, as the server names it
  std::string Name;  // display name; empty when the server gives none
};
void to_json(Json& j, const Calendar& c);

// A point in time with the offset it was read or given with; JSON writes
// it as RFC 3339 in that offset. The zero value stands for "unreadable"
// (base::FormatZonedOrZero).
using Instant = ZonedTime;

// One VEVENT of a calendar object.
struct Event {
  std::string Path;  // the object's path
  std::string UID;
  std::string Summary;
  std::string Description;
  std::string Location;
  Instant Start;
  Instant End;
  bool AllDay = false;
  std::string ETag;  // unquoted
  // The instant an override stands for, in UTC form ("20240508T090000Z"),
  // or a RECURRENCE-ID as written when it names no date-time; empty for
  // the master and for a single event.
  std::string RecurrenceID;
};
void to_json(Json& j, const Event& e);
void from_json(const Json& j, Event& e);

// One VTODO of a reminder list.
struct Reminder {
  std::string Path;
  std::string UID;
  std::string Title;
  std::string Notes;
  std::optional<Instant> Due;
  bool Completed = false;
  std::string ETag;
};
void to_json(Json& j, const Reminder& r);
void from_json(const Json& j, Reminder& r);

// What the checklist reconciler needs of a reminder list.
class ReminderListBackend {
 public:
  virtual ~ReminderListBackend() = default;
  virtual Result<Reminder> CompleteReminder(const Context& ctx, const Reminder& r) const = 0;
  virtual Result<Reminder> CreateReminder(const Context& ctx, const std::string& listPath,
                                          const Reminder& r) const = 0;
  virtual Result<> DeleteReminder(const Context& ctx, const std::string& path) const = 0;
  virtual Result<std::vector<Calendar>> ListReminderLists(const Context& ctx) const = 0;
  virtual Result<std::vector<Reminder>> ListReminders(const Context& ctx, const std::string& listPath) const = 0;
  virtual Result<Reminder> ReopenReminder(const Context& ctx, const Reminder& r) const = 0;
};

}  // namespace zz::icloud
