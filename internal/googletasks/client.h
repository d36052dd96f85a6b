#pragma once
// The seven Google Tasks operations that the two-way syncs (task sync's
// adapter, the Reminders engine) need, as a port, so that their tests can run
// over an in-memory Google Tasks (testing/fake_client.h).

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/googletasks/googletasks.h"

namespace zz::googletasks {

class Client {
 public:
  virtual ~Client() = default;
  virtual Result<Task> CreateTask(const Context& ctx, const std::string& listID, const Task& task) = 0;
  virtual Result<TaskList> CreateTaskList(const Context& ctx, const std::string& title) = 0;
  virtual Result<> DeleteTask(const Context& ctx, const std::string& listID, const std::string& taskID) = 0;
  virtual Result<std::vector<TaskList>> ListTaskLists(const Context& ctx) = 0;
  // Every task of the list, completed and hidden ones included; a list the
  // service does not know fails with googletasks::ErrTaskListNotFound.
  virtual Result<std::vector<Task>> ListTasks(const Context& ctx, const std::string& listID) = 0;
  // A patch: empty fields leave the service's values as they are.
  virtual Result<Task> UpdateTask(const Context& ctx, const std::string& listID, const Task& task) = 0;
  // The same patch, with the due date removed.
  virtual Result<Task> UpdateTaskClearingDue(const Context& ctx, const std::string& listID, const Task& task) = 0;
};

// The port over the Google Tasks client of the application's sign-in.
std::shared_ptr<Client> NewServiceClient(std::shared_ptr<Service> service);

}  // namespace zz::googletasks
