/*
 * Translates between hub tasks and Google tasks and forwards the provider's operations to the
 * client. An operation that needs the service first goes through client(), and TRY hands a failure
 * back to the caller at once. Outgoing tasks are built by fromCanonicalTask, and the service's
 * answers come back through toRemoteTask. The adapter keeps nothing between calls but the client
 * pointer.
 */
#include "internal/tasksync/google/adapter.h"

#include <fmt/format.h>

#include "base/text.h"
#include "internal/tasksync/markdown.h"

namespace zz::tasksync::google {

namespace {

// Returns a reference to the argument or to a static string, so the result must not outlive
// listID.
const std::string& orDefault(const std::string& listID) {
  static const std::string kDefault = "@default";
  return listID.empty() ? kDefault : listID;
}

// The calendar date of the due time in the offset it carries: the first
// ten characters of `due`, once the whole text parses.
std::string dueDateOf(const Task& t) {
  if (!t.DueTime()) return "";
  // No conversion to UTC: "2024-03-05T23:30:00-05:00" gives 2024-03-05, not 2024-03-06.
  return t.Due.substr(0, 10);
}

}  // namespace

RemoteTask toRemoteTask(const Task& t) {
  RemoteTask r;
  r.Ref.RemoteID = t.ID;
  r.Ref.ETag = t.Updated;
  r.Task.Title = t.Title;
  // The marker leaves the notes here and comes back as NoteRef below, so the hub's notes hold only
  // the user's text.
  r.Task.Notes = t.WithoutNoteRef().Notes;
  r.Task.Completed = t.IsCompleted();
  r.Task.DueDate = dueDateOf(t);
  r.Task.NoteRef = t.NoteRef().value_or("");
  r.Task.UpdatedAt = t.Updated;
  r.UpdatedAt = t.Updated;
  return r;
}

Task fromCanonicalTask(const CanonicalTask& c, const std::string& remoteID) {
  Task t;
  t.ID = remoteID;
  t.Title = c.Title;
  t.Notes = c.Notes;
  // Must follow the assignment to Notes, which would otherwise overwrite the marker.
  if (!c.NoteRef.empty()) t = t.WithNoteRef(c.NoteRef);
  t.Status = c.Completed ? "completed" : "needsAction";
  // An invalid date such as 2024-02-30 leaves Due empty. The hub's time of day is not carried
  // over.
  if (isValidISODate(c.DueDate)) t.Due = c.DueDate + "T00:00:00.000Z";
  return t;
}

Adapter::Adapter(std::shared_ptr<Client> client) : client_(std::move(client)) {}

Result<Client*> Adapter::client() const {
  if (!client_) return Error("google tasks client is not connected");
  return client_.get();
}

// Inside the class this name means the method, so the type needs its full namespace.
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
  for (std::size_t i = 0; i < lists.size(); ++i) out.push_back({lists[i].ID, lists[i].Title, i == 0});
  return out;
}

Result<RemoteList> Adapter::DefaultContainer(const Context& ctx, const Conn& conn) {
  auto lists = TRY(ListContainers(ctx, conn));
  if (lists.empty()) return RemoteList{"@default", "My Tasks", true};
  return lists.front();
}

Result<> Adapter::DeleteTask(const Context& ctx, const Conn&, const std::string& listID, const RemoteRef& ref) {
  auto* c = TRY(client());
  auto r = c->DeleteTask(ctx, orDefault(listID), ref.RemoteID);
  // A task already gone counts as deleted, so repeating a delete succeeds.
  if (!r && r.error().Is(googletasks::ErrNotFound)) return {};
  return r;
}

Result<RemoteList> Adapter::EnsureContainer(const Context& ctx, const Conn&, const std::string& title) {
  auto* c = TRY(client());
  auto lists = TRY(c->ListTaskLists(ctx));
  for (const auto& l : lists) {
    // Only the comparison trims and ignores case; a new list gets the title exactly as given.
    if (base::EqualFold(base::TrimSpace(l.Title), base::TrimSpace(title))) return RemoteList{l.ID, l.Title, false};
  }
  auto made = TRY(c->CreateTaskList(ctx, title));
  return RemoteList{made.ID, made.Title, false};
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
  // An empty Due in t could mean "unknown" or "cleared". Only a patch that holds an empty date
  // asks for clearing; a patch without a date takes the plain update.
  bool clearing = patch.DueDate && patch.DueDate->empty();
  auto updated =
      TRY(clearing ? c->UpdateTaskClearingDue(ctx, orDefault(listID), t) : c->UpdateTask(ctx, orDefault(listID), t));
  return toRemoteTask(updated);
}

}  // namespace zz::tasksync::google
