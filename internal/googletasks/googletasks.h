#pragma once
// The client of Google's Tasks API (version 1) and the task record the
// whole system shares. Google Tasks has no field for links, so two kinds of
// reference markers live in a task's free-text notes: "[zariva:note=REF]"
// links a vault note, "[zariva:event=CALENDAR:EVENT]" a calendar event.
// Writing one kind never touches the other.

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "internal/aitools/tool.h"
#include "internal/googlehttp/googlehttp.h"

namespace zz::googletasks {

struct TaskLink {
  std::string Type;
  std::string Description;
  std::string Link;
};
void to_json(Json& j, const TaskLink& l);
void from_json(const Json& j, TaskLink& l);

struct TaskList {
  std::string ID;  // left out when empty
  std::string Title;
};
void to_json(Json& j, const TaskList& l);
void from_json(const Json& j, TaskList& l);

// One Google task, in Google's wire form (also the UI's and the model's).
// Every field but Title is left out of JSON when empty.
struct Task {
  std::string ID;
  std::string Title;
  std::string Notes;            // carries the reference markers
  std::string Status;           // "completed" for a done task, "needsAction" for an open one
  std::string Due;              // RFC 3339; Google keeps the date only (midnight UTC)
  std::string Completed;        // RFC 3339, set by Google
  std::string Updated;          // RFC 3339, set by Google
  std::vector<TaskLink> Links;  // set by Google
  std::string WebViewLink;      // set by Google

  bool IsDue() const { return !Due.empty(); }
  // Due read as RFC 3339 (fractional seconds accepted); none when empty or
  // unreadable.
  std::optional<SysTime> DueTime() const;
  std::optional<SysTime> UpdatedTime() const;
  bool IsCompleted() const { return Status == "completed"; }

  // The first note marker's reference.
  std::optional<std::string> NoteRef() const;
  // A copy whose notes end in exactly one note marker of ref (after a blank
  // line, the notes trimmed), or are the marker alone.
  Task WithNoteRef(std::string_view ref) const;
  Task WithoutNoteRef() const;

  struct EventLink {
    std::string CalendarID;
    std::string EventID;
  };
  // The first event marker's calendar and event (split at the first ":").
  std::optional<EventLink> EventRef() const;
  Task WithEventRef(std::string_view calendarId, std::string_view eventId) const;
  Task WithoutEventRef() const;

  // A copy without Links and WebViewLink: what every create and update sends.
  Task writable() const;
};
void to_json(Json& j, const Task& t);
void from_json(const Json& j, Task& t);

// The calendar date of t in the offset it was written with, at midnight UTC,
// in the form Google Tasks keeps due dates in: "2026-11-12T00:00:00.000Z".
std::string DueDateOnly(const ZonedTime& t);

// ListTasks of a list Google does not know (deleted, or another account's).
inline constexpr Sentinel ErrTaskListNotFound{
    "google tasks: task list not found (it was deleted, or belongs to another Google account); do not retry with "
    "this list id"};
// Every other request answered with HTTP 404: the status error, wrapped.
inline constexpr Sentinel ErrNotFound{"google tasks: not found"};

class Service : public std::enable_shared_from_this<Service> {
 public:
  // baseURL: the API root ending in "/tasks/v1", without a trailing "/".
  Service(std::shared_ptr<googlehttp::HTTPClientProvider> auth, std::string baseURL)
      : auth_(std::move(auth)), baseURL_(std::move(baseURL)) {}

  Result<std::vector<TaskList>> ListTaskLists(const Context& ctx);
  Result<TaskList> CreateTaskList(const Context& ctx, const std::string& title);
  // Every task of the list, completed and hidden ones included.
  Result<std::vector<Task>> ListTasks(const Context& ctx, const std::string& taskListId);
  Result<Task> CreateTask(const Context& ctx, const std::string& taskListId, const Task& task);
  // A PATCH of every writable field; an empty due is left out, so it stays.
  Result<Task> UpdateTask(const Context& ctx, const std::string& taskListId, const Task& task);
  // The same, with "due" sent as null: the due date is removed.
  Result<Task> UpdateTaskClearingDue(const Context& ctx, const std::string& taskListId, const Task& task);
  Result<Task> CompleteTask(const Context& ctx, const std::string& taskListId, const std::string& taskId);
  Result<> DeleteTask(const Context& ctx, const std::string& taskListId, const std::string& taskId);

  // The assistant's tools over this service (made with make_shared):
  // list_task_lists, list_tasks, create_task, complete_task.
  std::vector<aitools::Tool> Tools();

  const std::shared_ptr<googlehttp::HTTPClientProvider>& auth() const { return auth_; }
  const std::string& baseURL() const { return baseURL_; }

 private:
  Result<> call(const Context& ctx, const std::string& method, const std::string& path, const std::optional<Json>& body,
                Json* out);
  Result<Task> patch(const Context& ctx, const std::string& taskListId, const Task& task, bool clearDue);

  std::shared_ptr<googlehttp::HTTPClientProvider> auth_;
  std::string baseURL_;
};

}  // namespace zz::googletasks
