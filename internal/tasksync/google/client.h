#pragma once
// What the Google Tasks adapter needs of the Google Tasks client: seven
// operations over task lists and tasks, and the client's task record with
// the note-reference marker that carries a task's note path in its notes.

#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/timefmt.h"

namespace zz::tasksync::google {

// The fields of a Google task that task sync reads and writes; every one
// but the title is left out of a request when empty.
struct Task {
  std::string id;
  std::string title;
  std::string notes;
  std::string status;  // "needsAction" or "completed"
  std::string due;     // RFC 3339; the service keeps only the date
  std::string updated;
  std::string completed;
};

struct TaskList {
  std::string id;
  std::string title;
};

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<Task> CreateTask(const Context& ctx, const std::string& listID, const Task& task) = 0;
  virtual Result<TaskList> CreateTaskList(const Context& ctx, const std::string& title) = 0;
  virtual Result<> DeleteTask(const Context& ctx, const std::string& listID, const std::string& taskID) = 0;
  virtual Result<std::vector<TaskList>> ListTaskLists(const Context& ctx) = 0;
  // Every task of the list, completed and hidden ones included.
  virtual Result<std::vector<Task>> ListTasks(const Context& ctx, const std::string& listID) = 0;
  // A patch: empty fields leave the service's values as they are.
  virtual Result<Task> UpdateTask(const Context& ctx, const std::string& listID, const Task& task) = 0;
  // The same patch, with the due date removed.
  virtual Result<Task> UpdateTaskClearingDue(const Context& ctx, const std::string& listID, const Task& task) = 0;
};

// The text the client gives when a list is gone.
inline constexpr const char* kListNotFound =
    "google tasks: task list not found (it was deleted, or belongs to another Google account); do not retry with this "
    "list id";

// The due time, when `due` holds an RFC 3339 time.
std::optional<SysTime> DueTime(const Task& t);
// The task with every note-reference marker removed from its notes and the
// notes trimmed; then, with a path, "[zariva:note=<path>]" after a blank
// line (alone when no text remains).
Task WithoutNoteRef(const Task& t);
Task WithNoteRef(const Task& t, const std::string& path);
// The path in the first note-reference marker of the notes, or empty.
std::string NoteRefOf(const std::string& notes);

}  // namespace zz::tasksync::google
