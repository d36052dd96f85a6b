/*
 * Plays a remote task service in memory for tests, which can script its failures, hooks and
 * notices. A provider call first runs the call hook without the lock, then takes mu_ and goes
 * through enter, which records it and may end it with a scripted error before any task is touched.
 * Add, Edit and Remove change the remote side directly and are not recorded. The records in tasks_
 * and the ids in order_ change together under mu_, and one counter supplies both ids and ETags.
 */
#include "internal/tasksync/testsupport/provider.h"

#include <algorithm>

#include <fmt/format.h>

namespace zz::tasksync::testsupport {

ScriptedProvider::ScriptedProvider(ProviderID id, ::zz::tasksync::Capabilities caps)
    : id_(std::move(id)), caps_(caps) {}

// Starts from an empty task, so whatever is not copied here is dropped, as by a service that
// cannot store it.
CanonicalTask ScriptedProvider::mask(CanonicalTask t) const {
  CanonicalTask out;
  out.Title = t.Title;
  out.Notes = t.Notes;
  out.Completed = t.Completed;
  out.DueDate = t.DueDate;
  if (caps_.DueTime) out.DueTime = t.DueTime;
  if (caps_.Recurrence) out.Recurrence = t.Recurrence;
  if (caps_.Priority) {
    out.Priority = t.EffectivePriority();
    // Derived from the priority, so the two agree whatever the caller sent. Without the Priority
    // capability a flag is lost.
    out.Flagged = out.Priority == "high";
  }
  if (caps_.Tags) out.Tags = t.Tags;
  if (caps_.LocationTriggers) out.Location = t.Location;
  return out;
}

// The caller holds mu_. UpdatedAt repeats the ETag, so it is a counter text and not a time: the
// first task added gets an id ending in "-1" and the ETag "e2".
void ScriptedProvider::bump(Stored& s) {
  s.task.Ref.ETag = "e" + std::to_string(++next_);
  s.task.UpdatedAt = s.task.Ref.ETag;
}

std::string ScriptedProvider::Add(const std::string& listID, CanonicalTask task) {
  std::lock_guard lk(mu_);
  std::string id = fmt::format("{}-{}", id_, ++next_);
  Stored s{listID, {}};
  s.task.Ref.RemoteID = id;
  s.task.Task = mask(std::move(task));
  bump(s);
  tasks_[id] = std::move(s);
  order_.push_back(id);
  return id;
}

bool ScriptedProvider::Edit(const std::string& remoteID, const std::function<void(CanonicalTask&)>& change) {
  std::lock_guard lk(mu_);
  auto it = tasks_.find(remoteID);
  if (it == tasks_.end()) return false;
  change(it->second.task.Task);
  // Masked again, because the change may have set a field this service cannot hold. The ETag moves
  // on even if nothing was changed.
  it->second.task.Task = mask(it->second.task.Task);
  bump(it->second);
  return true;
}

void ScriptedProvider::Remove(const std::string& remoteID) {
  std::lock_guard lk(mu_);
  // Both containers must lose the id: the listings look up each id of order_ with at(), which
  // throws when the record is gone.
  tasks_.erase(remoteID);
  std::erase(order_, remoteID);
}

std::optional<CanonicalTask> ScriptedProvider::Get(const std::string& remoteID) const {
  std::lock_guard lk(mu_);
  auto it = tasks_.find(remoteID);
  if (it == tasks_.end()) return std::nullopt;
  return it->second.task.Task;
}

std::vector<RemoteTask> ScriptedProvider::Tasks(const std::string& listID) const {
  std::lock_guard lk(mu_);
  std::vector<RemoteTask> out;
  for (const auto& id : order_) {
    const auto& s = tasks_.at(id);
    if (s.listID == listID) out.push_back(s.task);
  }
  return out;
}

// nth counts from 1 over all calls of op since the provider was made, not since this was set.
void ScriptedProvider::FailOn(const std::string& op, int nth, Error e) {
  std::lock_guard lk(mu_);
  failures_.insert_or_assign({op, nth}, std::move(e));
}

// With n = 2 the first two creates may pass and every one from the third on fails. Failed creates
// count too.
void ScriptedProvider::FailCreatesAfter(int n, Error e) {
  std::lock_guard lk(mu_);
  createLimit_.emplace(n, std::move(e));
}

void ScriptedProvider::SetBatchHook(std::function<void(ChangeBatch&)> hook) {
  std::lock_guard lk(mu_);
  batchHook_ = std::move(hook);
}

void ScriptedProvider::SetUpdateNotice(CapabilityNotice n) {
  std::lock_guard lk(mu_);
  updateNotice_ = std::move(n);
}

void ScriptedProvider::SetCallHook(std::function<void(const std::string&)> hook) {
  std::lock_guard lk(mu_);
  callHook_ = std::move(hook);
}

std::vector<ScriptedProvider::Call> ScriptedProvider::Calls() const {
  std::lock_guard lk(mu_);
  return calls_;
}

int ScriptedProvider::CallCount(const std::string& op) const {
  std::lock_guard lk(mu_);
  auto it = counts_.find(op);
  return it == counts_.end() ? 0 : it->second;
}

// Includes writes that failed, since enter records a call before its error is returned.
int ScriptedProvider::Writes() const {
  std::lock_guard lk(mu_);
  int n = 0;
  for (const auto& c : calls_) n += c.op == "CreateTask" || c.op == "UpdateTask" || c.op == "DeleteTask";
  return n;
}

// The hook is copied under the lock and run without it, so it may itself call methods that take
// mu_, such as Edit. The call it announces is not recorded yet.
void ScriptedProvider::fire(const std::string& op) {
  std::function<void(const std::string&)> hook;
  {
    std::lock_guard lk(mu_);
    hook = callHook_;
  }
  if (hook) hook(op);
}

// The caller holds mu_. For a create past the limit, the limit's error replaces one set with
// FailOn.
std::optional<Error> ScriptedProvider::enter(Call call) {
  int n = ++counts_[call.op];
  auto it = failures_.find({call.op, n});
  std::optional<Error> fail;
  if (it != failures_.end()) fail = it->second;
  if (call.op == "CreateTask" && createLimit_ && n > createLimit_->first) fail = createLimit_->second;
  calls_.push_back(std::move(call));
  return fail;
}

::zz::tasksync::Capabilities ScriptedProvider::Capabilities() const { return caps_; }

ProviderID ScriptedProvider::ID() const { return id_; }

Result<RemoteTask> ScriptedProvider::CreateTask(const Context&, const Conn& conn, const std::string& listID,
                                                const CanonicalTask& task) {
  fire("CreateTask");
  std::lock_guard lk(mu_);
  if (auto e = enter({"CreateTask", listID, "", task, std::nullopt, conn})) return *e;
  std::string id = fmt::format("{}-{}", id_, ++next_);
  Stored s{listID, {}};
  s.task.Ref.RemoteID = id;
  s.task.Task = mask(task);
  bump(s);
  tasks_[id] = s;
  order_.push_back(id);
  // Returns the masked task, so the caller sees what was kept and not what it sent.
  return s.task;
}

Result<RemoteList> ScriptedProvider::DefaultContainer(const Context&, const Conn& conn) {
  fire("DefaultContainer");
  std::lock_guard lk(mu_);
  if (auto e = enter({"DefaultContainer", "", "", {}, std::nullopt, conn})) return *e;
  return RemoteList{"list", "List", true};
}

Result<> ScriptedProvider::DeleteTask(const Context&, const Conn& conn, const std::string& listID,
                                      const RemoteRef& ref) {
  fire("DeleteTask");
  std::lock_guard lk(mu_);
  if (auto e = enter({"DeleteTask", listID, ref.RemoteID, {}, std::nullopt, conn})) return *e;
  // Deleting an id that is not there succeeds as well, and the list is not compared.
  tasks_.erase(ref.RemoteID);
  std::erase(order_, ref.RemoteID);
  return {};
}

Result<RemoteList> ScriptedProvider::EnsureContainer(const Context&, const Conn& conn, const std::string& title) {
  fire("EnsureContainer");
  std::lock_guard lk(mu_);
  if (auto e = enter({"EnsureContainer", "", "", {}, std::nullopt, conn})) return *e;
  // The list id is the same whatever the title.
  return RemoteList{"list", title, false};
}

Result<std::vector<RemoteList>> ScriptedProvider::ListContainers(const Context&, const Conn& conn) {
  fire("ListContainers");
  std::lock_guard lk(mu_);
  if (auto e = enter({"ListContainers", "", "", {}, std::nullopt, conn})) return *e;
  return std::vector<RemoteList>{{"list", "List", true}};
}

// The last argument is ignored: each pull gives all tasks of the list, and a removed one shows
// only by its absence.
Result<ChangeBatch> ScriptedProvider::PullChanges(const Context&, const Conn& conn, const std::string& listID,
                                                  const std::string&) {
  fire("PullChanges");
  std::function<void(ChangeBatch&)> hook;
  ChangeBatch batch;
  {
    std::lock_guard lk(mu_);
    if (auto e = enter({"PullChanges", listID, "", {}, std::nullopt, conn})) return *e;
    for (const auto& id : order_) {
      const auto& s = tasks_.at(id);
      if (s.listID == listID) batch.Items.push_back(s.task);
    }
    hook = batchHook_;
  }
  // Runs without the lock on the batch's own copies, so it can alter what is reported and leave
  // the stored tasks as they are.
  if (hook) hook(batch);
  return batch;
}

Result<RemoteTask> ScriptedProvider::UpdateTask(const Context&, const Conn& conn, const std::string& listID,
                                                const RemoteRef& ref, const CanonicalTask& task, const TaskPatch& patch,
                                                CapabilityNotice& notice) {
  fire("UpdateTask");
  std::lock_guard lk(mu_);
  // Set before enter, so the caller gets the notice even when the call fails.
  notice = updateNotice_;
  if (auto e = enter({"UpdateTask", listID, ref.RemoteID, task, patch, conn})) return *e;
  auto it = tasks_.find(ref.RemoteID);
  if (it == tasks_.end()) return Errorf("update {} task: not found", id_);
  // The new content comes from the task passed in, not from the stored one, and the ETag in ref is
  // not compared.
  it->second.task.Task = mask(patch.Apply(task));
  bump(it->second);
  return it->second.task;
}

}  // namespace zz::tasksync::testsupport
