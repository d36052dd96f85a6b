#pragma once
// A task service in memory for tests: lists of remote tasks that a test can
// change "in the service", every call recorded, failures injected per call.
// What the service stores is masked by its capabilities, as a real one
// would drop what it cannot hold.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/tasksync/ports.h"

namespace zz::tasksync::testsupport {

class ScriptedProvider final : public Provider {
 public:
  ScriptedProvider(ProviderID id, ::zz::tasksync::Capabilities caps);

  // ---- The service side.
  // A task made in the service (by its user); returns its remote id.
  std::string Add(const std::string& listID, CanonicalTask task);
  // Changes a task in the service; false when there is none.
  bool Edit(const std::string& remoteID, const std::function<void(CanonicalTask&)>& change);
  // Deletes a task in the service.
  void Remove(const std::string& remoteID);
  std::optional<CanonicalTask> Get(const std::string& remoteID) const;
  // The tasks of a list, in creation order.
  std::vector<RemoteTask> Tasks(const std::string& listID) const;

  // ---- Scripting.
  // The nth call (1-based, counted per operation name such as "CreateTask")
  // fails with the error.
  void FailOn(const std::string& op, int nth, Error e);
  // Every create after the first n fails with the error.
  void FailCreatesAfter(int n, Error e);
  // Changes each batch before it is returned (to mark items deleted,
  // leave some out, or make it incremental).
  void SetBatchHook(std::function<void(ChangeBatch&)> hook);
  // A notice returned by every update, failed or not.
  void SetUpdateNotice(CapabilityNotice n);
  // Called at the start of every operation with its name.
  void SetCallHook(std::function<void(const std::string& op)> hook);

  struct Call {
    std::string op;
    std::string listID;
    std::string remoteID;
    CanonicalTask task;
    std::optional<TaskPatch> patch;
    Conn conn;
  };
  std::vector<Call> Calls() const;
  int CallCount(const std::string& op) const;
  // Calls that change something in the service.
  int Writes() const;

  // ---- Provider.
  ::zz::tasksync::Capabilities Capabilities() const override;
  Result<RemoteTask> CreateTask(const Context& ctx, const Conn& conn, const std::string& listID,
                                const CanonicalTask& task) override;
  Result<RemoteList> DefaultContainer(const Context& ctx, const Conn& conn) override;
  Result<> DeleteTask(const Context& ctx, const Conn& conn, const std::string& listID, const RemoteRef& ref) override;
  Result<RemoteList> EnsureContainer(const Context& ctx, const Conn& conn, const std::string& title) override;
  ProviderID ID() const override;
  Result<std::vector<RemoteList>> ListContainers(const Context& ctx, const Conn& conn) override;
  Result<ChangeBatch> PullChanges(const Context& ctx, const Conn& conn, const std::string& listID,
                                  const std::string& cursor) override;
  Result<RemoteTask> UpdateTask(const Context& ctx, const Conn& conn, const std::string& listID, const RemoteRef& ref,
                                const CanonicalTask& task, const TaskPatch& patch, CapabilityNotice& notice) override;

 private:
  struct Stored {
    std::string listID;
    RemoteTask task;
  };
  // Runs the call hook (without mu_).
  void fire(const std::string& op);
  // Records the call; the injected failure for it, if any. Needs mu_.
  std::optional<Error> enter(Call call);
  CanonicalTask mask(CanonicalTask t) const;
  void bump(Stored& s);

  const ProviderID id_;
  const ::zz::tasksync::Capabilities caps_;
  // Guards everything below. Leaf lock; hooks run without it.
  mutable std::mutex mu_;
  std::map<std::string, Stored> tasks_;
  std::vector<std::string> order_;
  std::vector<Call> calls_;
  std::map<std::string, int> counts_;
  std::map<std::pair<std::string, int>, Error> failures_;
  std::optional<std::pair<int, Error>> createLimit_;
  std::function<void(ChangeBatch&)> batchHook_;
  std::function<void(const std::string&)> callHook_;
  CapabilityNotice updateNotice_;
  long next_ = 0;
};

}  // namespace zz::tasksync::testsupport
