#pragma once
// Google Tasks as a test sees it, over either fake: the client an adapter is
// built on, the changes a user makes in the service, what the service holds,
// and the calls the adapter's client made. One side keeps Google Tasks in
// memory behind the client port; the other runs the real Google Tasks
// client against the fake Google server, so the same tests cover the wire.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/tasksync/google/adapter.h"

namespace zz::tasksync::google::fake {

class TasksSide {
 public:
  virtual ~TasksSide() = default;

  // The client to build the adapter on.
  virtual std::shared_ptr<Client> AdapterClient() = 0;
  // The account's first list.
  virtual std::string DefaultList() = 0;

  // ---- The user, in the service.
  virtual std::string AddList(const std::string& title) = 0;
  virtual void DeleteList(const std::string& id) = 0;
  virtual std::string Add(const std::string& listID, const Task& t) = 0;
  // Changes title, status or due (a cleared due removes it).
  virtual bool Edit(const std::string& listID, const std::string& id, const std::function<void(Task&)>& change) = 0;
  virtual bool Remove(const std::string& listID, const std::string& id) = 0;

  // ---- What the service holds ("@default" names the first list).
  virtual std::vector<TaskList> Lists() = 0;
  virtual std::vector<Task> Tasks(const std::string& listID) = 0;
  std::optional<Task> Get(const std::string& listID, const std::string& id);

  // The adapter's calls, by client operation, oldest first (a listing of
  // many pages is one call).
  struct Call {
    std::string op, listID;
    Task task;  // what was sent
    // Over the fake Google server: the HTTP requests of the call as the
    // server logged them (one per page of a listing).
    std::vector<Json> requests;
  };
  virtual std::vector<Call> Calls() = 0;
};

// "memory": the in-memory client; "fake-google": the Google Tasks client
// against a fake Google server started for the side (an error when it
// cannot start).
Result<std::unique_ptr<TasksSide>> NewSide(const std::string& kind);

}  // namespace zz::tasksync::google::fake
