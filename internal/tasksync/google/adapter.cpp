#include "internal/tasksync/google/adapter.h"

#include <fmt/format.h>

#include "base/text.h"
#include "internal/tasksync/markdown.h"

namespace zz::tasksync::google {

namespace {

const std::string& orDefault(const std::string& listID) {
  static const std::string kDefault = "@default";
  return listID.empty() ? kDefault : listID;
}

// The calendar date of an RFC 3339 time in the offset it carries: its
// first ten characters, once the whole text parses.
std::string dueDateOf(const std::string& due) {
  if (!ParseRFC3339(due)) return "";
  return due.substr(0, 10);
}

}  // namespace

RemoteTask toRemoteTask(const Task& t) {
  RemoteTask r;
  r.Ref.RemoteID = t.id;
  r.Ref.ETag = t.updated;
  r.Task.Title = t.title;
  r.Task.Notes = WithoutNoteRef(t).notes;
  r.Task.Completed = t.status == "completed";
  r.Task.DueDate = dueDateOf(t.due);
  r.Task.NoteRef = NoteRefOf(t.notes);
  r.Task.UpdatedAt = t.updated;
  r.UpdatedAt = t.updated;
  return r;
}

Task fromCanonicalTask(const CanonicalTask& c, const std::string& remoteID) {
  Task t;
  t.id = remoteID;
  t.title = c.Title;
  t.notes = c.Notes;
  if (!c.NoteRef.empty()) t = WithNoteRef(t, c.NoteRef);
  t.status = c.Completed ? "completed" : "needsAction";
  if (isValidISODate(c.DueDate)) t.due = c.DueDate + "T00:00:00.000Z";
  return t;
}

Adapter::Adapter(std::shared_ptr<Client> client) : client_(std::move(client)) {}

Result<Client*> Adapter::client() const {
  if (!client_) return Error("google tasks client is not connected");
  return client_.get();
}

Capabilities Adapter::Capabilities() const {
  ::zz::tasksync::Capabilities c;
  c.Subtasks = true;
  return c;
}

ProviderID Adapter::ID() const { return "google_tasks"; }

Result<RemoteTask> Adapter::CreateTask(const Context& ctx, const Conn&, const std::string& listID,
                                       const CanonicalTask& task) {
  auto* c = TRY(client());
  auto created = TRY(c->CreateTask(ctx, orDefault(listID), fromCanonicalTask(task, "")));
  return toRemoteTask(created);
}

Result<std::vector<RemoteList>> Adapter::ListContainers(const Context& ctx, const Conn&) {
  auto* c = TRY(client());
  auto lists = TRY(c->ListTaskLists(ctx));
  std::vector<RemoteList> out;
  for (std::size_t i = 0; i < lists.size(); ++i) out.push_back({lists[i].id, lists[i].title, i == 0});
  return out;
}

Result<RemoteList> Adapter::DefaultContainer(const Context& ctx, const Conn& conn) {
  auto lists = TRY(ListContainers(ctx, conn));
  if (lists.empty()) return RemoteList{"@default", "My Tasks", true};
  return lists.front();
}

Result<> Adapter::DeleteTask(const Context& ctx, const Conn&, const std::string& listID, const RemoteRef& ref) {
  auto* c = TRY(client());
  return c->DeleteTask(ctx, orDefault(listID), ref.RemoteID);
}

Result<RemoteList> Adapter::EnsureContainer(const Context& ctx, const Conn&, const std::string& title) {
  auto* c = TRY(client());
  auto lists = TRY(c->ListTaskLists(ctx));
  for (const auto& l : lists) {
    if (base::EqualFold(base::TrimSpace(l.title), base::TrimSpace(title))) return RemoteList{l.id, l.title, false};
  }
  auto made = TRY(c->CreateTaskList(ctx, title));
  return RemoteList{made.id, made.title, false};
}

Result<ChangeBatch> Adapter::PullChanges(const Context& ctx, const Conn&, const std::string& listID,
                                         const std::string&) {
  auto* c = TRY(client());
  auto tasks = TRY(c->ListTasks(ctx, orDefault(listID)));
  ChangeBatch b;
  b.Items.reserve(tasks.size());
  for (const auto& t : tasks) b.Items.push_back(toRemoteTask(t));
  return b;
}

Result<RemoteTask> Adapter::UpdateTask(const Context& ctx, const Conn&, const std::string& listID, const RemoteRef& ref,
                                       const CanonicalTask& task, const TaskPatch& patch, CapabilityNotice&) {
  auto* c = TRY(client());
  const CanonicalTask merged = patch.Apply(task);
  Task t = fromCanonicalTask(merged, ref.RemoteID);
  bool clearing = patch.DueDate && patch.DueDate->empty();
  auto updated =
      TRY(clearing ? c->UpdateTaskClearingDue(ctx, orDefault(listID), t) : c->UpdateTask(ctx, orDefault(listID), t));
  return toRemoteTask(updated);
}

}  // namespace zz::tasksync::google
