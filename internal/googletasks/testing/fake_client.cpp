/*
 * Answers the client calls from lists and tasks held in memory. Each client operation checks the
 * context, takes the lock, passes through enter(), which logs the call and hands out any injected
 * failure, and only then reads or changes the data. The service-side helpers work on the same data
 * but are neither logged nor made to fail. Ids and update times draw on one counter, so no number
 * is used twice.
 */
#include "internal/googletasks/testing/fake_client.h"

#include <algorithm>

#include <fmt/format.h>

namespace zz::googletasks::testing {

namespace {

// What the service answers about a task it does not hold.
Error taskNotFound() { return Error::Tagged(ErrNotFound, "google tasks: Tasks API returned 404: task not found"); }

}  // namespace

// Gives "@default" a list to stand for from the start; its id is "list1".
FakeTasksClient::FakeTasksClient() { AddList("My Tasks"); }

// The counter is read as milliseconds after midnight: 61005 gives 00:01:01.005. The texts sort in
// time order until the count reaches a full day, 86400000, when the hour starts again at 0.
std::string FakeTasksClient::stamp() {
  // Distinct, ordered update times: a fixed day plus a counter.
  long n = ++next_;
  return fmt::format("2024-05-15T{:02d}:{:02d}:{:02d}.{:03d}Z", (n / 3600000) % 24, (n / 60000) % 60, (n / 1000) % 60,
                     n % 1000);
}

// The date is cut out as written, with no zone conversion: "2026-09-10T15:30:00Z" becomes
// "2026-09-10T00:00:00.000Z". Text shorter than ten characters, empty included, is returned as it
// is.
std::string FakeTasksClient::dateOnly(const std::string& due) {
  if (due.size() < 10) return due;
  return due.substr(0, 10) + "T00:00:00.000Z";
}

// The pointer leads into lists_, so use it only while mu_ is held and the list is not erased.
// "@default" means the oldest list still present, so deleting the first one moves it to the next;
// with no lists left the result is null.
FakeTasksClient::List* FakeTasksClient::list(const std::string& id) {
  const std::string& key = id == "@default" && !order_.empty() ? order_.front() : id;
  auto it = lists_.find(key);
  return it == lists_.end() ? nullptr : &it->second;
}

std::string FakeTasksClient::AddList(const std::string& title) {
  std::lock_guard lk(mu_);
  std::string id = fmt::format("list{}", ++next_);
  lists_[id] = {title, {}};
  order_.push_back(id);
  return id;
}

void FakeTasksClient::DeleteList(const std::string& id) {
  std::lock_guard lk(mu_);
  // The id must leave both containers together, since ListTaskLists looks up each id of order_
  // with at(), which throws on a missing one. "@default" is not resolved here.
  lists_.erase(id);
  std::erase(order_, id);
}

std::string FakeTasksClient::Add(const std::string& listID, Task t) {
  std::lock_guard lk(mu_);
  List* l = list(listID);
  if (!l) return "";
  // An id passed in is replaced. On a new fake the first task becomes "gt2", as "list1" took the
  // first number, and its update time ends in .003.
  t.ID = fmt::format("gt{}", ++next_);
  if (t.Status.empty()) t.Status = "needsAction";
  t.Due = dateOnly(t.Due);
  t.Updated = stamp();
  l->tasks.push_back(t);
  return t.ID;
}

bool FakeTasksClient::Edit(const std::string& listID, const std::string& id, const std::function<void(Task&)>& change) {
  std::lock_guard lk(mu_);
  List* l = list(listID);
  if (!l) return false;
  for (auto& t : l->tasks) {
    if (t.ID != id) continue;
    // Runs with mu_ held, and the mutex is not recursive, so the callback must not call this fake.
    // An Updated value it sets is overwritten below.
    change(t);
    t.Due = dateOnly(t.Due);
    t.Updated = stamp();
    return true;
  }
  return false;
}

bool FakeTasksClient::Remove(const std::string& listID, const std::string& id) {
  std::lock_guard lk(mu_);
  List* l = list(listID);
  // False for an unknown list as well as for an unknown task.
  return l && std::erase_if(l->tasks, [&](const Task& t) { return t.ID == id; }) > 0;
}

std::optional<Task> FakeTasksClient::Get(const std::string& listID, const std::string& id) const {
  std::lock_guard lk(mu_);
  // list() is not const because it returns a pointer for changing; here it is only read through.
  auto* self = const_cast<FakeTasksClient*>(this);
  List* l = self->list(listID);
  if (!l) return std::nullopt;
  for (const auto& t : l->tasks) {
    if (t.ID == id) return t;
  }
  return std::nullopt;
}

std::vector<Task> FakeTasksClient::Tasks(const std::string& listID) const {
  std::lock_guard lk(mu_);
  auto* self = const_cast<FakeTasksClient*>(this);
  List* l = self->list(listID);
  // An unknown list looks the same as an empty one.
  return l ? l->tasks : std::vector<Task>{};
}

void FakeTasksClient::FailNext(const std::string& op, Error e) {
  std::lock_guard lk(mu_);
  // One failure is held per operation, and a second one replaces the first. The key is the method
  // name given to enter(), such as "CreateTask".
  failNext_.insert_or_assign(op, std::move(e));
}

std::vector<FakeTasksClient::Call> FakeTasksClient::Calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

std::optional<Error> FakeTasksClient::enter(const std::string& op, const std::string& listID, const Task& t) {
  // Logged before the failure is looked up, so calls that are made to fail show in Calls() too.
  // Calls stopped by their context never get here.
  calls_.push_back({op, listID, t});
  auto it = failNext_.find(op);
  if (it == failNext_.end()) return std::nullopt;
  // Copied before the erase, which ends the iterator; erasing makes the failure hit one call only.
  Error e = it->second;
  failNext_.erase(it);
  return e;
}

Result<Task> FakeTasksClient::CreateTask(const Context& ctx, const std::string& listID, const Task& task) {
  TRY(ctx.Check());
  std::lock_guard lk(mu_);
  if (auto e = enter("CreateTask", listID, task)) return *e;
  List* l = list(listID);
  if (!l) return Error(googletasks::ErrTaskListNotFound);
  Task t = task;
  t.ID = fmt::format("gt{}", ++next_);
  if (t.Status.empty()) t.Status = "needsAction";
  t.Due = dateOnly(t.Due);
  t.Updated = stamp();
  l->tasks.push_back(t);
  return t;
}

Result<TaskList> FakeTasksClient::CreateTaskList(const Context& ctx, const std::string& title) {
  TRY(ctx.Check());
  std::lock_guard lk(mu_);
  if (auto e = enter("CreateTaskList", "", {})) return *e;
  std::string id = fmt::format("list{}", ++next_);
  lists_[id] = {title, {}};
  order_.push_back(id);
  return TaskList{id, title};
}

Result<> FakeTasksClient::DeleteTask(const Context& ctx, const std::string& listID, const std::string& taskID) {
  TRY(ctx.Check());
  std::lock_guard lk(mu_);
  // The log stores a Task, so a deletion is recorded as one with nothing but its id set.
  Task gone;
  gone.ID = taskID;
  if (auto e = enter("DeleteTask", listID, gone)) return *e;
  List* l = list(listID);
  if (!l) return Error(googletasks::ErrTaskListNotFound);
  if (std::erase_if(l->tasks, [&](const Task& t) { return t.ID == taskID; }) == 0) return taskNotFound();
  return {};
}

Result<std::vector<TaskList>> FakeTasksClient::ListTaskLists(const Context& ctx) {
  TRY(ctx.Check());
  std::lock_guard lk(mu_);
  if (auto e = enter("ListTaskLists", "", {})) return *e;
  std::vector<TaskList> out;
  for (const auto& id : order_) out.push_back({id, lists_.at(id).title});
  return out;
}

Result<std::vector<Task>> FakeTasksClient::ListTasks(const Context& ctx, const std::string& listID) {
  TRY(ctx.Check());
  std::lock_guard lk(mu_);
  if (auto e = enter("ListTasks", listID, {})) return *e;
  List* l = list(listID);
  if (!l) return Error(googletasks::ErrTaskListNotFound);
  return l->tasks;
}

Result<Task> FakeTasksClient::patch(const std::string& listID, const Task& t, bool clearDue) {
  if (t.ID.empty()) return Error("task ID is required to update a task");
  List* l = list(listID);
  if (!l) return Error(googletasks::ErrTaskListNotFound);
  for (auto& have : l->tasks) {
    if (have.ID != t.ID) continue;
    // The title is taken even when empty, because the real client always sends it. Empty notes and
    // status mean "keep", as they are left out of a real patch.
    have.Title = t.Title;
    if (!t.Notes.empty()) have.Notes = t.Notes;
    if (!t.Status.empty()) have.Status = t.Status;
    // Clearing wins over a Due that the given task still holds.
    if (clearDue) {
      have.Due.clear();
    } else if (!t.Due.empty()) {
      have.Due = dateOnly(t.Due);
    }
    have.Updated = stamp();
    return have;
  }
  return taskNotFound();
}

Result<Task> FakeTasksClient::UpdateTask(const Context& ctx, const std::string& listID, const Task& task) {
  TRY(ctx.Check());
  std::lock_guard lk(mu_);
  if (auto e = enter("UpdateTask", listID, task)) return *e;
  return patch(listID, task, false);
}

Result<Task> FakeTasksClient::UpdateTaskClearingDue(const Context& ctx, const std::string& listID, const Task& task) {
  TRY(ctx.Check());
  std::lock_guard lk(mu_);
  if (auto e = enter("UpdateTaskClearingDue", listID, task)) return *e;
  return patch(listID, task, true);
}

}  // namespace zz::googletasks::testing
