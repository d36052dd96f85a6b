/*
 * Talks to the Tasks REST API: a method builds a path and, where needed, a JSON body, sends both
 * through call(), and decodes the reply into a record. Listings run call() inside listAll, which
 * follows page tokens and joins the pages. call() tags a 404 as ErrNotFound, and ListTasks then
 * turns that tag into the fixed task-list error.
 */
#include "base/url_escape.h"
#include "internal/googlehttp/json_call.h"
#include "internal/googletasks/googletasks.h"
#include "platform/http_client.h"

namespace zz::googletasks {

namespace {

constexpr googlehttp::ClientNames kNames{"google tasks", "Tasks"};

// Each id is escaped on its own before the parts are joined, so the slashes of the path itself are
// left alone.
std::string listPath(const std::string& listId) { return "/lists/" + base::PathEscape(listId) + "/tasks"; }
std::string taskPath(const std::string& listId, const std::string& taskId) {
  return listPath(listId) + "/" + base::PathEscape(taskId);
}

// An error that carries no HTTP status, such as a failed sign-in, matches no code.
bool isStatus(const Error& e, int code) {
  const auto* s = e.As<platform::HttpStatus>();
  return s && s->code == code;
}

template <class T>
Result<T> decoded(const Json& j) {
  auto r = base::JsonTo<T>(j);
  if (!r) return r.error().Wrap("failed to decode response");
  return r;
}

// One listing: the items of every page, in order.
template <class T>
Result<std::vector<T>> listAll(const std::function<Result<>(const base::FormValues&, Json&)>& page,
                               base::FormValues query) {
  std::vector<T> out;
  // The callback gets the token of the page to read and returns the next one. The first token is
  // empty, so the first request carries no pageToken.
  TRY(googlehttp::ForEachPage([&](const std::string& token) -> Result<std::string> {
    // A fresh copy for each page, so the base query stays as the caller gave it.
    base::FormValues q = query;
    if (!token.empty()) q["pageToken"] = {token};
    Json reply;
    TRY(page(q, reply));
    // A page with no items, or with null, adds nothing and is not an error.
    if (reply.contains("items") && !reply["items"].is_null()) {
      auto items = TRY(decoded<std::vector<T>>(reply["items"]));
      out.insert(out.end(), items.begin(), items.end());
    }
    // A missing token reads as empty, which marks the last page.
    auto next = TRY(decoded<std::string>(reply.value("nextPageToken", Json(""))));
    return next;
  }));
  return out;
}

}  // namespace

Result<> Service::call(const Context& ctx, const std::string& method, const std::string& path,
                       const std::optional<Json>& body, Json* out) {
  auto r = googlehttp::CallJSON(ctx, *auth_, kNames, method, baseURL_ + path, body, out);
  // The server's message is kept and only the tag is added, so callers can test for ErrNotFound
  // and still show the text.
  if (!r && isStatus(r.error(), 404)) return r.error().WrapTagged(ErrNotFound, r.error().Message());
  return r;
}

Result<std::vector<TaskList>> Service::ListTaskLists(const Context& ctx) {
  return listAll<TaskList>(
      [&](const base::FormValues& q, Json& reply) {
        return call(ctx, "GET", "/users/@me/lists?" + base::EncodeForm(q), std::nullopt, &reply);
      },
      {{"maxResults", {"100"}}});
}

Result<TaskList> Service::CreateTaskList(const Context& ctx, const std::string& title) {
  Json reply;
  TRY(call(ctx, "POST", "/users/@me/lists", Json(TaskList{"", title}), &reply));
  return decoded<TaskList>(reply);
}

Result<std::vector<Task>> Service::ListTasks(const Context& ctx, const std::string& taskListId) {
  auto r = listAll<Task>(
      [&](const base::FormValues& q, Json& reply) {
        return call(ctx, "GET", listPath(taskListId) + "?" + base::EncodeForm(q), std::nullopt, &reply);
      },
      {{"maxResults", {"100"}}, {"showHidden", {"true"}}});
  // The path names only the list, so a 404 here means the list itself is missing. Other errors
  // pass through unchanged.
  if (!r && r.error().Is(ErrNotFound)) return Error(ErrTaskListNotFound);
  return r;
}

Result<Task> Service::CreateTask(const Context& ctx, const std::string& taskListId, const Task& task) {
  Json reply;
  TRY(call(ctx, "POST", listPath(taskListId), Json(task.writable()), &reply));
  return decoded<Task>(reply);
}

// Empty fields are left out of the body, so the server keeps its values for them. The title is the
// exception: it is sent even when empty.
Result<Task> Service::patch(const Context& ctx, const std::string& taskListId, const Task& task, bool clearDue) {
  // Without an id the path would end in "/" and name no task, so nothing is sent.
  if (task.ID.empty()) return Error("task ID is required to update a task");
  Json body = task.writable();
  if (clearDue) {
    // Keys in alphabetical order, "due" as null, as the PATCH removes it.
    nlohmann::json sorted = nlohmann::json::parse(DumpJson(body));
    // Set last, so it also overrides a Due still held by the task.
    sorted["due"] = nullptr;
    body = Json::parse(sorted.dump());
  }
  Json reply;
  TRY(call(ctx, "PATCH", taskPath(taskListId, task.ID), body, &reply));
  return decoded<Task>(reply);
}

Result<Task> Service::UpdateTask(const Context& ctx, const std::string& taskListId, const Task& task) {
  return patch(ctx, taskListId, task, false);
}

Result<Task> Service::UpdateTaskClearingDue(const Context& ctx, const std::string& taskListId, const Task& task) {
  return patch(ctx, taskListId, task, true);
}

Result<Task> Service::CompleteTask(const Context& ctx, const std::string& taskListId, const std::string& taskId) {
  Json reply;
  // Only the status is sent, so the task's other fields are not touched.
  TRY(call(ctx, "PATCH", taskPath(taskListId, taskId), Json{{"status", "completed"}}, &reply));
  return decoded<Task>(reply);
}

Result<> Service::DeleteTask(const Context& ctx, const std::string& taskListId, const std::string& taskId) {
  return call(ctx, "DELETE", taskPath(taskListId, taskId), std::nullopt, nullptr);
}

}  // namespace zz::googletasks
