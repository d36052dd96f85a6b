/*
 * Puts the Google Tasks service behind the Client port. Each method passes its arguments on and
 * returns the service's result unchanged, errors included, with no checks, retries or state of its
 * own. Whatever the port promises about a call must therefore be kept by the service.
 */
#include "internal/googletasks/client.h"

namespace zz::googletasks {

namespace {

class ServiceClient final : public Client {
 public:
  explicit ServiceClient(std::shared_ptr<Service> s) : s_(std::move(s)) {}

  Result<Task> CreateTask(const Context& ctx, const std::string& listID, const Task& task) override {
    return s_->CreateTask(ctx, listID, task);
  }
  Result<TaskList> CreateTaskList(const Context& ctx, const std::string& title) override {
    return s_->CreateTaskList(ctx, title);
  }
  Result<> DeleteTask(const Context& ctx, const std::string& listID, const std::string& taskID) override {
    return s_->DeleteTask(ctx, listID, taskID);
  }
  Result<std::vector<TaskList>> ListTaskLists(const Context& ctx) override { return s_->ListTaskLists(ctx); }
  Result<std::vector<Task>> ListTasks(const Context& ctx, const std::string& listID) override {
    return s_->ListTasks(ctx, listID);
  }
  Result<Task> UpdateTask(const Context& ctx, const std::string& listID, const Task& task) override {
    return s_->UpdateTask(ctx, listID, task);
  }
  Result<Task> UpdateTaskClearingDue(const Context& ctx, const std::string& listID, const Task& task) override {
    return s_->UpdateTaskClearingDue(ctx, listID, task);
  }

 private:
  // Shared ownership: the service lives at least as long as this client.
  std::shared_ptr<Service> s_;
};

}  // namespace

// No service gives a null client, so s_ is set in every ServiceClient made here.
std::shared_ptr<Client> NewServiceClient(std::shared_ptr<Service> service) {
  if (!service) return nullptr;
  return std::make_shared<ServiceClient>(std::move(service));
}

}  // namespace zz::googletasks
