#pragma once
// Todoist as a task service of the hub, over its REST API v1: a project is
// a remote list, a task a remote task, the connection's secret the user's
// API token. Requests go only to the service's HTTPS host; the token never
// appears in an error text.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/timefmt.h"
#include "internal/tasksync/ports.h"

namespace zz::platform {
class HttpClient;
}

namespace zz::tasksync::todoist {

inline constexpr const char* kAPIHost = "api.todoist.com";
inline constexpr const char* kBaseURL = "https://api.todoist.com/api/v1";
// The most a response body is read.
inline constexpr std::size_t kMaxBody = 4 << 20;

struct AdapterOptions {
  std::string BaseURL = kBaseURL;
  std::shared_ptr<platform::HttpClient> HTTP;  // none: a client of its own
  std::chrono::milliseconds Timeout{15000};    // per request, body included
  // The clock of the window of completed tasks a pull reads.
  std::function<SysTime()> Now = [] { return std::chrono::system_clock::now(); };
  // For tests and the test host only: an extra certificate authority, and
  // the loopback port every connection to the API host goes to instead.
  std::string CAFile;
  std::optional<int> ConnectToLoopbackPort;
};

class Adapter final : public Provider {
 public:
  explicit Adapter(AdapterOptions options = {});

  ::zz::tasksync::Capabilities Capabilities() const override;
  Result<RemoteTask> CreateTask(const Context& ctx, const Conn& conn, const std::string& listID,
                                const CanonicalTask& task) override;
  Result<RemoteList> DefaultContainer(const Context& ctx, const Conn& conn) override;
  Result<> DeleteTask(const Context& ctx, const Conn& conn, const std::string& listID, const RemoteRef& ref) override;
  Result<RemoteList> EnsureContainer(const Context& ctx, const Conn& conn, const std::string& title) override;
  ProviderID ID() const override;
  Result<std::vector<RemoteList>> ListContainers(const Context& ctx, const Conn& conn) override;
  // Every open task of the project and the ones completed since the
  // connection's last run (a day's margin on both sides for clocks that
  // differ). Without a recent run the batch counts as incremental.
  Result<ChangeBatch> PullChanges(const Context& ctx, const Conn& conn, const std::string& listID,
                                  const std::string& cursor) override;
  Result<RemoteTask> UpdateTask(const Context& ctx, const Conn& conn, const std::string& listID, const RemoteRef& ref,
                                const CanonicalTask& task, const TaskPatch& patch, CapabilityNotice& notice) override;

  // The projects of the account the token opens.
  Result<std::vector<RemoteList>> ValidateToken(const Context& ctx, const std::string& token);

  struct Response {
    int status = 0;
    std::string body;
  };
  // One request: the body read to at most kMaxBody bytes.
  Result<Response> doJSON(const Context& ctx, const std::string& token, const std::string& method,
                          const std::string& path, const std::optional<Json>& body);

 private:
  Result<std::vector<RemoteList>> listProjects(const Context& ctx, const std::string& token);
  AdapterOptions opts_;
};

// The request body of a task; the due keys are left out when omitDue.
Json buildTaskPayload(const std::string& listID, const CanonicalTask& task, bool omitDue = false);
// A service task (JSON as the service sends it) as a remote task.
Result<RemoteTask> toRemoteTask(const Json& apiTask);

}  // namespace zz::tasksync::todoist
