/*
 * Offers the Tasks client as callable tools, each with a name, a description, a JSON schema for
 * its arguments and a handler. A handler that takes arguments decodes them, checks the required
 * ones, calls the matching Service method and returns the result as text; the first step that
 * fails ends it with that error. The tools are meant to be chained: list_task_lists yields the
 * list id the others need, and list_tasks yields the task id for complete_task.
 */
#include "internal/aitools/tool_args.h"
#include "internal/googletasks/googletasks.h"

namespace zz::googletasks {

namespace {

constexpr const char* kListId = "ID of the task list, from list_task_lists.";

std::string schema(const Json& properties, const std::vector<std::string>& required) {
  Json s = {{"type", "object"}, {"properties", properties}};
  // Left out when nothing is required, so the schema of list_task_lists has no "required" key.
  if (!required.empty()) s["required"] = required;
  return DumpJson(s);
}

Json text(const char* description) { return {{"type", "string"}, {"description", description}}; }

}  // namespace

std::vector<aitools::Tool> Service::Tools() {
  // Each handler holds this pointer, so the service lives as long as any returned tool. The
  // Service must already be owned by a shared_ptr, or this throws. Storing the tools inside the
  // service itself would make a cycle that never frees it.
  std::shared_ptr<Service> self = shared_from_this();
  // The last value of each entry is true for the two tools that only list and false for the two
  // that change data.
  std::vector<aitools::Tool> out;

  out.push_back({"list_task_lists",
                 "List the user's Google Tasks task lists (id and title). Call this first to find the taskListId "
                 "other task tools need.",
                 schema(Json::object(), {}),
                 [self](const Context& ctx, std::string_view) -> Result<std::string> {
                   auto lists = TRY(self->ListTaskLists(ctx));
                   return aitools::MarshalResult(base::ArrayOf(lists));
                 },
                 true});

  out.push_back({"list_tasks",
                 "List the tasks in one Google Tasks list, including status and due dates. Use list_task_lists "
                 "first to get the taskListId.",
                 schema({{"taskListId", text(kListId)}}, {"taskListId"}),
                 [self](const Context& ctx, std::string_view raw) -> Result<std::string> {
                   Json args = TRY(aitools::DecodeArguments(raw));
                   std::string list = TRY(aitools::TextArgument(args, "taskListId"));
                   // Checked before the call, since an empty id would give the path
                   // "/lists//tasks".
                   TRY(aitools::RequireFields({{"taskListId", list}}));
                   auto tasks = TRY(self->ListTasks(ctx, list));
                   return aitools::MarshalResult(base::ArrayOf(tasks));
                 },
                 true});

  out.push_back(
      {"create_task", "Create a task in a Google Tasks list. Use list_task_lists first to get the taskListId.",
       schema({{"taskListId", text(kListId)},
               {"title", text("Task title.")},
               {"notes", text("Optional free-text notes.")},
               {"due", text("Optional due date, RFC3339 with midnight UTC time (e.g. 2026-09-10T00:00:00.000Z). "
                            "Google Tasks keeps date precision only.")}},
              {"taskListId", "title"}),
       [self](const Context& ctx, std::string_view raw) -> Result<std::string> {
         Json args = TRY(aitools::DecodeArguments(raw));
         Task t;
         std::string list = TRY(aitools::TextArgument(args, "taskListId"));
         t.Title = TRY(aitools::TextArgument(args, "title"));
         t.Notes = TRY(aitools::TextArgument(args, "notes"));
         t.Due = TRY(aitools::TextArgument(args, "due"));
         // Notes and due are optional and so not named here; left empty, they are not sent.
         TRY(aitools::RequireFields({{"taskListId", list}, {"title", t.Title}}));
         // The parse only checks the form, and the text goes on as given. A bare "2026-09-10" is
         // refused because it has no time.
         if (!t.Due.empty()) {
           if (auto when = ParseRFC3339(t.Due); !when) {
             return when.error().Wrap("invalid due date (want RFC3339, e.g. 2026-09-10T00:00:00.000Z)");
           }
         }
         auto created = TRY(self->CreateTask(ctx, list, t));
         // The service's answer is returned, not the task built above, so the caller learns the id
         // of the new task.
         return aitools::MarshalResult(Json(created));
       },
       false});

  out.push_back({"complete_task", "Mark a Google Task as completed. Use list_tasks to find the taskId.",
                 schema({{"taskListId", text("ID of the task list the task belongs to.")},
                         {"taskId", text("ID of the task to complete, from list_tasks.")}},
                        {"taskListId", "taskId"}),
                 [self](const Context& ctx, std::string_view raw) -> Result<std::string> {
                   Json args = TRY(aitools::DecodeArguments(raw));
                   std::string list = TRY(aitools::TextArgument(args, "taskListId"));
                   std::string id = TRY(aitools::TextArgument(args, "taskId"));
                   TRY(aitools::RequireFields({{"taskListId", list}, {"taskId", id}}));
                   // An unknown task id comes back as an ErrNotFound error, with the server's
                   // message in it.
                   auto done = TRY(self->CompleteTask(ctx, list, id));
                   return aitools::MarshalResult(Json(done));
                 },
                 false});
  return out;
}

}  // namespace zz::googletasks
