/*
 * Passes the UI's Google Tasks calls on to the Tasks service held by the frame. Listings ask the
 * frame for the service directly, while changes get it through writer(), which checks the
 * permission first. The service is looked up on each call and not kept, so one installed later is
 * picked up. Linking and unlinking are ordinary task updates whose notes carry the reference as a
 * marker. TRY leaves the method with the error as soon as a step fails.
 */
#include "internal/app/google/tasks_api.h"

#include "internal/bridge/bridge.h"

namespace zz::app {

// New operations that change something should get their service here, since this is where the
// permission is checked.
Result<std::shared_ptr<googletasks::Service>> GoogleTasksApi::writer() const {
  // With the permission off and no service present, the caller gets the permission error, because
  // this line runs first.
  TRY(frame_.requireTasksWrite());
  return frame_.googleTasks();
}

Result<std::vector<googletasks::TaskList>> GoogleTasksApi::GoogleTasksListLists(const Context& ctx) {
  auto svc = TRY(frame_.googleTasks());
  return svc->ListTaskLists(ctx);
}

Result<googletasks::TaskList> GoogleTasksApi::GoogleTasksCreateList(const Context& ctx, std::string title) {
  auto svc = TRY(writer());
  return svc->CreateTaskList(ctx, title);
}

Result<std::vector<googletasks::Task>> GoogleTasksApi::GoogleTasksListTasks(const Context& ctx,
                                                                            std::string taskListId) {
  auto svc = TRY(frame_.googleTasks());
  return svc->ListTasks(ctx, taskListId);
}

Result<googletasks::Task> GoogleTasksApi::GoogleTasksCreateTask(const Context& ctx, std::string taskListId, Task task) {
  auto svc = TRY(writer());
  return svc->CreateTask(ctx, taskListId, task);
}

Result<googletasks::Task> GoogleTasksApi::GoogleTasksUpdateTask(const Context& ctx, std::string taskListId, Task task) {
  auto svc = TRY(writer());
  return svc->UpdateTask(ctx, taskListId, task);
}

Result<googletasks::Task> GoogleTasksApi::GoogleTasksCompleteTask(const Context& ctx, std::string taskListId,
                                                                  std::string taskId) {
  auto svc = TRY(writer());
  return svc->CompleteTask(ctx, taskListId, taskId);
}

Result<> GoogleTasksApi::GoogleTasksDeleteTask(const Context& ctx, std::string taskListId, std::string taskId) {
  auto svc = TRY(writer());
  return svc->DeleteTask(ctx, taskListId, taskId);
}

Result<googletasks::Task> GoogleTasksApi::GoogleTasksLinkNote(const Context& ctx, std::string taskListId, Task task,
                                                              std::string noteRef) {
  auto svc = TRY(writer());
  // In a marker for a]b.md the reference would end after the a. Refusing it here, before the
  // update, means nothing is sent.
  if (noteRef.find_first_of("]\r\n") != std::string::npos) return Error(ErrBadNoteRef);
  return svc->UpdateTask(ctx, taskListId, task.WithNoteRef(noteRef));
}

Result<googletasks::Task> GoogleTasksApi::GoogleTasksLinkEvent(const Context& ctx, std::string taskListId, Task task,
                                                               std::string calendarId, std::string eventId) {
  auto svc = TRY(writer());
  return svc->UpdateTask(ctx, taskListId, task.WithEventRef(calendarId, eventId));
}

Result<googletasks::Task> GoogleTasksApi::GoogleTasksUnlinkEvent(const Context& ctx, std::string taskListId,
                                                                 Task task) {
  // The task is not checked for an event marker, so unlinking one that has none still sends an
  // update.
  auto svc = TRY(writer());
  return svc->UpdateTask(ctx, taskListId, task.WithoutEventRef());
}

void GoogleTasksApi::bind(bridge::Registry& google) {
  // Callers on the bridge use these strings, so renaming a method does not change the name they
  // call, and a new method needs its own entry.
  google.with(*this)
      .bind("GoogleTasksListLists", &GoogleTasksApi::GoogleTasksListLists)
      .bind("GoogleTasksCreateList", &GoogleTasksApi::GoogleTasksCreateList)
      .bind("GoogleTasksListTasks", &GoogleTasksApi::GoogleTasksListTasks)
      .bind("GoogleTasksCreateTask", &GoogleTasksApi::GoogleTasksCreateTask)
      .bind("GoogleTasksUpdateTask", &GoogleTasksApi::GoogleTasksUpdateTask)
      .bind("GoogleTasksCompleteTask", &GoogleTasksApi::GoogleTasksCompleteTask)
      .bind("GoogleTasksDeleteTask", &GoogleTasksApi::GoogleTasksDeleteTask)
      .bind("GoogleTasksLinkNote", &GoogleTasksApi::GoogleTasksLinkNote)
      .bind("GoogleTasksLinkEvent", &GoogleTasksApi::GoogleTasksLinkEvent)
      .bind("GoogleTasksUnlinkEvent", &GoogleTasksApi::GoogleTasksUnlinkEvent);
}

}  // namespace zz::app
