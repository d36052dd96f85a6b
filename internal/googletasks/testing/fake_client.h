#pragma once
// Google Tasks in memory behind the client port, keeping the service's
// rules: lists in creation order with "@default" as the first, dates only
// in `due`, patches that leave empty fields alone, the clearing update, the
// fixed error of a deleted list, ErrNotFound for a task it does not hold;
// with service-side helpers, injected failures and a call log.

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "internal/googletasks/client.h"

namespace zz::googletasks::testing {

class FakeTasksClient final : public Client {
 public:
  FakeTasksClient();

  // ---- The service side.
  std::string AddList(const std::string& title);
  void DeleteList(const std::string& id);
  std::string Add(const std::string& listID, Task t);
  bool Edit(const std::string& listID, const std::string& id, const std::function<void(Task&)>& change);
  bool Remove(const std::string& listID, const std::string& id);
  std::optional<Task> Get(const std::string& listID, const std::string& id) const;
  std::vector<Task> Tasks(const std::string& listID) const;

  // The next call of the operation fails with the error.
  void FailNext(const std::string& op, Error e);
  struct Call {
    std::string op, listID;
    Task task;
  };
  std::vector<Call> Calls() const;

  Result<Task> CreateTask(const Context& ctx, const std::string& listID, const Task& task) override;
  Result<TaskList> CreateTaskList(const Context& ctx, const std::string& title) override;
  Result<> DeleteTask(const Context& ctx, const std::string& listID, const std::string& taskID) override;
  Result<std::vector<TaskList>> ListTaskLists(const Context& ctx) override;
  Result<std::vector<Task>> ListTasks(const Context& ctx, const std::string& listID) override;
  Result<Task> UpdateTask(const Context& ctx, const std::string& listID, const Task& task) override;
  Result<Task> UpdateTaskClearingDue(const Context& ctx, const std::string& listID, const Task& task) override;

 private:
  struct List {
    std::string title;
    std::vector<Task> tasks;
  };
  // Need mu_.
  std::optional<Error> enter(const std::string& op, const std::string& listID, const Task& t);
  List* list(const std::string& id);
  std::string stamp();
  static std::string dateOnly(const std::string& due);
  Result<Task> patch(const std::string& listID, const Task& t, bool clearDue);

  // Guards everything below. Leaf lock.
  mutable std::mutex mu_;
  std::map<std::string, List> lists_;
  std::vector<std::string> order_;
  std::map<std::string, Error> failNext_;
  std::vector<Call> calls_;
  long next_ = 0;
};

}  // namespace zz::googletasks::testing
