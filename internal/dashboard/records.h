#pragma once
// What the resolver reads through its eight one-operation reader ports,
// and the rows it hands to the user interface.
//
// A row maps text keys to values: null, a boolean, a number (always a
// 64-bit float, counts and line numbers too), a text, or a list of values;
// it is a JSON object, so its JSON form is itself.

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "internal/dashboard/times.h"

namespace zz::dashboard {

using Row = Json;  // an object
using Rows = std::vector<Row>;

struct Note {
  std::string Path;   // relative to the vault root, "/" separated
  std::string Title;  // the front matter's title when it is text
  ZonedTime Modified;
  std::vector<std::string> Tags;  // each with or without a leading "#"
  Json Fields = Json::object();   // the whole front matter
  std::string Body;               // after the front matter
  std::string Hash;               // SHA-256 of the full text, 64 lowercase hex digits
  bool Encrypted = false;
  bool Sensitive = false;  // marked health-sensitive

  // The title, else the file name without its extension.
  std::string DisplayTitle() const;
  // Encrypted or sensitive: kept from the assistant and outside services.
  bool isPrivate() const { return Encrypted || Sensitive; }
};

struct Reminder {
  std::string ID;
  std::string Text;
  ZonedTime FireAt;
};

struct Image {
  // What the user interface uses as the image source; a data URL of a few
  // MiB, shared with the image cache rather than copied.
  std::shared_ptr<const std::string> URL;
  std::string Hash;  // identifies the content

  const std::string& url() const;  // the URL's text; empty without one
};

struct TaskItem {
  std::string ID, ListID, Title, Notes;
  std::string Due;  // YYYY-MM-DD, or the service's own value when not a time
  bool Completed = false;
};

struct CalendarEvent {
  std::string ID, Calendar, Title;
  ZonedTime Start, End;
  bool AllDay = false;
  std::string Location;
};

struct AppleReminder {
  std::string ID, List, Title;
  ZonedTime DueAt;
  bool HasDue = false;
  bool Completed = false;
};

void to_json(Json& j, const Note& n);
void to_json(Json& j, const Reminder& r);
void to_json(Json& j, const Image& i);
void to_json(Json& j, const TaskItem& t);
void to_json(Json& j, const CalendarEvent& e);
void to_json(Json& j, const AppleReminder& r);

// The notes of one read of the vault. Shared and never changed: a reader
// may hand the same list to several callers, and one held stays as it was
// while the vault changes.
using NoteSnapshot = std::shared_ptr<const std::vector<Note>>;

// ---- the reader ports; each takes the widget's or resolution's context ----

class VaultReader {
 public:
  virtual ~VaultReader() = default;
  // Never a null list on success.
  virtual Result<NoteSnapshot> Notes(const Context& ctx) = 0;
};

class ReminderReader {
 public:
  virtual ~ReminderReader() = default;
  virtual Result<std::vector<Reminder>> Reminders(const Context& ctx) = 0;
};

class ImageReader {
 public:
  virtual ~ImageReader() = default;
  // The image path as written in the widget, relative to the dashboard note.
  virtual Result<dashboard::Image> Image(const Context& ctx, const std::string& dashboardPath,
                                         const std::string& imagePath) = 0;
};

class GoogleTasksReader {
 public:
  virtual ~GoogleTasksReader() = default;
  virtual Result<std::vector<TaskItem>> GoogleTasks(const Context& ctx, const std::string& list) = 0;
};

class GoogleCalendarReader {
 public:
  virtual ~GoogleCalendarReader() = default;
  // Events from start up to, not including, end.
  virtual Result<std::vector<CalendarEvent>> GoogleEvents(const Context& ctx, const std::string& calendar,
                                                          SysTime start, SysTime end) = 0;
};

class GoogleSheetsReader {
 public:
  virtual ~GoogleSheetsReader() = default;
  virtual Result<std::vector<std::vector<std::string>>> GoogleSheetRows(const Context& ctx,
                                                                        const std::string& spreadsheetID,
                                                                        const std::string& sheet,
                                                                        const std::string& cellRange) = 0;
};

class AppleRemindersReader {
 public:
  virtual ~AppleRemindersReader() = default;
  virtual Result<std::vector<AppleReminder>> AppleReminders(const Context& ctx, const std::string& list) = 0;
};

class WebReader {
 public:
  virtual ~WebReader() = default;
  // allowHosts: the dashboard's own list of host or host:port entries.
  virtual Result<std::string> FetchWeb(const Context& ctx, const std::string& dashboardPath,
                                       const std::vector<std::string>& allowHosts, const std::string& url) = 0;
};

}  // namespace zz::dashboard
