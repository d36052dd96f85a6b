#pragma once
// The Google Tasks operations of GoogleAPI: listings, which any account
// may run, and the changes, which the tasks write permission gates before
// the service is even looked up. Each hands its service's answer back as is.

#include <string>
#include <vector>

#include "internal/app/google/google_api.h"
#include "internal/googletasks/googletasks.h"

namespace zz::app {

// A note reference a note marker can carry: the marker ends at the first "]".
inline constexpr Sentinel ErrBadNoteRef{"note reference must not contain ']' or a line break"};

class GoogleTasksApi {
 public:
  explicit GoogleTasksApi(GoogleAPI& frame) : frame_(frame) {}

  using Task = googletasks::Task;
  using TaskList = googletasks::TaskList;

  Result<std::vector<TaskList>> GoogleTasksListLists(const Context& ctx);
  Result<TaskList> GoogleTasksCreateList(const Context& ctx, std::string title);
  Result<std::vector<Task>> GoogleTasksListTasks(const Context& ctx, std::string taskListId);
  Result<Task> GoogleTasksCreateTask(const Context& ctx, std::string taskListId, Task task);
  // The task as the UI read it, its changes applied: every writable field is sent.
  Result<Task> GoogleTasksUpdateTask(const Context& ctx, std::string taskListId, Task task);
  Result<Task> GoogleTasksCompleteTask(const Context& ctx, std::string taskListId, std::string taskId);
  Result<> GoogleTasksDeleteTask(const Context& ctx, std::string taskListId, std::string taskId);
  // The link operations update the task with its notes rewritten (markers
  // placed, notes trimmed) even when nothing else changes.
  Result<Task> GoogleTasksLinkNote(const Context& ctx, std::string taskListId, Task task, std::string noteRef);
  Result<Task> GoogleTasksLinkEvent(const Context& ctx, std::string taskListId, Task task, std::string calendarId,
                                    std::string eventId);
  Result<Task> GoogleTasksUnlinkEvent(const Context& ctx, std::string taskListId, Task task);

  void bind(bridge::Registry& google);

 private:
  // The tasks gate, then the service.
  Result<std::shared_ptr<googletasks::Service>> writer() const;

  GoogleAPI& frame_;
};

}  // namespace zz::app
