// Todoist's REST API: projects are containers, tasks are work items.

#include "base/text.h"
#include "base/url_escape.h"
#include "internal/synchub/connectors/saas/request.h"

namespace zz::synchub::connectors::saas {
namespace {
struct todoistProject {
  std::string id, name;
};
// Completion is read from two keys, is_completed and checked; both start false, and
// fetchTodoistTasks accepts either.
struct todoistTask {
  std::string id, content, description, url, created_at;
  bool is_completed = false, checked = false;
};
}  // namespace
}  // namespace zz::synchub::connectors::saas

namespace zz::jsonio {
template <>
struct Fields<synchub::connectors::saas::todoistProject> {
  using T = synchub::connectors::saas::todoistProject;
  static constexpr const char* name = "project";
  static constexpr auto list = std::make_tuple(Field("id", &T::id), Field("name", &T::name));
};
template <>
struct Fields<synchub::connectors::saas::todoistTask> {
  using T = synchub::connectors::saas::todoistTask;
  static constexpr const char* name = "task";
  static constexpr auto list =
      std::make_tuple(Field("id", &T::id), Field("content", &T::content), Field("description", &T::description),
                      Field("is_completed", &T::is_completed), Field("checked", &T::checked), Field("url", &T::url),
                      Field("created_at", &T::created_at));
};
}  // namespace zz::jsonio

namespace zz::synchub::connectors::saas {

// Keeps the order of the reply, which verifyTodoist relies on when it takes the first project. IDs
// pass through as sent, and only names are trimmed.
Result<std::vector<Container>> listTodoistProjects(const Context& ctx, const Peer& peer, const std::string& token) {
  std::vector<todoistProject> projects;
  TRY(doGetJSON(ctx, peer, token, peer.base + "/projects", {}, into(projects)));
  std::vector<Container> out;
  out.reserve(projects.size());
  for (const auto& p : projects) out.push_back({p.id, std::string(base::TrimSpace(p.name))});
  return out;
}

Result<Account> verifyTodoist(const Context& ctx, const Peer& peer, const std::string& token) {
  auto projects = TRY(listTodoistProjects(ctx, peer, token));
  if (projects.empty()) return Account{"todoist", "Todoist"};
  return Account{projects.front().id, "Todoist (" + projects.front().name + ")"};
}

Result<FetchResult> fetchTodoistTasks(const Context& ctx, const Peer& peer, const std::string& token,
                                      const FetchOptions& opts) {
  const std::string project(base::TrimSpace(opts.containerId));
  std::string url = peer.base + "/tasks";
  // A blank container ID means no filter, so the request goes out without project_id.
  if (!project.empty()) {
    // Checked before the ID enters the URL, so a malformed one costs no request.
    if (!validID(project)) return Errorf(ErrInvalidInput, "invalid Todoist project ID");
    url += "?project_id=" + base::QueryEscape(project);
  }
  std::vector<todoistTask> tasks;
  TRY(doGetJSON(ctx, peer, token, std::move(url), {}, into(tasks)));
  FetchResult r;
  r.items.reserve(tasks.size());
  for (const auto& t : tasks) {
    // Both the state text and the done flag of the item come from this one value, so they cannot
    // disagree.
    const bool done = t.is_completed || t.checked;
    // The values are matched by position, so their order has to follow WorkItem.
    r.items.push_back(WorkItem{t.id, peer.provider, std::string(base::TrimSpace(t.content)),
                               std::string(base::TrimSpace(t.description)), openOrCompleted(done), done, t.url,
                               t.created_at});
  }
  return r;
}

}  // namespace zz::synchub::connectors::saas
