#pragma once
// Google Tasks as a task service of the hub, through the Google Tasks
// client (the port googletasks::Client) over the application's one Google sign-in:
// the connection's secret is not used. The note a task came from travels in
// the task's notes as a note-reference marker.

#include <memory>

#include "internal/googletasks/client.h"
#include "internal/tasksync/ports.h"

namespace zz::tasksync::google {

using Task = googletasks::Task;
using TaskList = googletasks::TaskList;
using googletasks::Client;

class Adapter final : public Provider {
 public:
  // Without a client every operation but ID and Capabilities fails.
  explicit Adapter(std::shared_ptr<Client> client);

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
  Result<Client*> client() const;
  std::shared_ptr<Client> client_;
};

// One Google task as a remote task, and a hub task as a Google task.
RemoteTask toRemoteTask(const Task& t);
Task fromCanonicalTask(const CanonicalTask& t, const std::string& remoteID);

}  // namespace zz::tasksync::google
