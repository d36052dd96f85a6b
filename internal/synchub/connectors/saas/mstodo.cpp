// Microsoft To Do through Microsoft Graph: task lists are containers, their
// tasks work items.

#include "base/text.h"
#include "base/url_escape.h"
#include "internal/synchub/connectors/saas/request.h"

namespace zz::synchub::connectors::saas {
namespace {
struct msList {
  std::string id, displayName;
};
// Graph wraps a collection in an object and puts its entries under "value"; msTasks has the same
// form.
struct msLists {
  std::vector<msList> value;
};
// Graph sends a task's body as an object; only its content is used.
struct msBody {
  std::string content;
};
struct msTask {
  std::string id, title, status, lastModifiedDateTime;
  msBody body;
};
struct msTasks {
  std::vector<msTask> value;
};
}  // namespace
}  // namespace zz::synchub::connectors::saas

namespace zz::jsonio {
template <>
struct Fields<synchub::connectors::saas::msList> {
  using T = synchub::connectors::saas::msList;
  static constexpr const char* name = "list";
  static constexpr auto list = std::make_tuple(Field("id", &T::id), Field("displayName", &T::displayName));
};
template <>
struct Fields<synchub::connectors::saas::msLists> {
  using T = synchub::connectors::saas::msLists;
  static constexpr const char* name = "lists";
  static constexpr auto list = std::make_tuple(Field("value", &T::value));
};
template <>
struct Fields<synchub::connectors::saas::msBody> {
  using T = synchub::connectors::saas::msBody;
  static constexpr const char* name = "body";
  static constexpr auto list = std::make_tuple(Field("content", &T::content));
};
// The keys are Graph's own spelling and have to match it exactly.
template <>
struct Fields<synchub::connectors::saas::msTask> {
  using T = synchub::connectors::saas::msTask;
  static constexpr const char* name = "task";
  static constexpr auto list =
      std::make_tuple(Field("id", &T::id), Field("title", &T::title), Field("status", &T::status),
                      Field("lastModifiedDateTime", &T::lastModifiedDateTime), Field("body", &T::body));
};
template <>
struct Fields<synchub::connectors::saas::msTasks> {
  using T = synchub::connectors::saas::msTasks;
  static constexpr const char* name = "tasks";
  static constexpr auto list = std::make_tuple(Field("value", &T::value));
};
}  // namespace zz::jsonio

namespace zz::synchub::connectors::saas {

// Names are trimmed for display, but ids stay as received because they go back into request paths.
Result<std::vector<Container>> listMSToDoLists(const Context& ctx, const Peer& peer, const std::string& token) {
  msLists lists;
  TRY(doGetJSON(ctx, peer, token, peer.base + "/lists", {}, into(lists)));
  std::vector<Container> out;
  out.reserve(lists.value.size());
  for (const auto& l : lists.value) out.push_back({l.id, std::string(base::TrimSpace(l.displayName))});
  return out;
}

// Listing the task lists doubles as the token check. No profile is requested, so the first list's
// id serves as the account id, or "mstodo" when there are no lists.
Result<Account> verifyMSToDo(const Context& ctx, const Peer& peer, const std::string& token) {
  auto lists = TRY(listMSToDoLists(ctx, peer, token));
  return Account{lists.empty() ? "mstodo" : lists.front().id, "Microsoft To Do"};
}

// A given id is trimmed, checked and returned without a request. A blank one costs a request and
// picks the first list received. An account without lists gives an empty string, which is not an
// error, so callers have to test for it.
Result<std::string> resolveMSToDoListID(const Context& ctx, const Peer& peer, const std::string& token,
                                        std::string_view containerId) {
  const std::string id(base::TrimSpace(containerId));
  if (!id.empty()) {
    // Refused here, before the id can become part of a URL; the message doesn't repeat the id.
    if (!validID(id)) return Errorf(ErrInvalidInput, "invalid Microsoft To Do list ID");
    return id;
  }
  auto lists = TRY(listMSToDoLists(ctx, peer, token));
  return lists.empty() ? std::string() : lists.front().id;
}

Result<FetchResult> fetchMSToDoTasks(const Context& ctx, const Peer& peer, const std::string& token,
                                     const FetchOptions& opts) {
  const std::string list = TRY(resolveMSToDoListID(ctx, peer, token, opts.containerId));
  FetchResult r;
  // No list means no tasks. Going on would request a path with an empty segment, "/lists//tasks".
  if (list.empty()) return r;
  msTasks tasks;
  // An id picked from Graph's answer hasn't passed validID, so the escaping is what keeps a slash
  // or question mark inside its one path segment.
  TRY(doGetJSON(ctx, peer, token, peer.base + "/lists/" + base::PathEscape(list) + "/tasks", {}, into(tasks)));
  r.items.reserve(tasks.value.size());
  for (const auto& t : tasks.value) {
    // The status stays as Graph sends it, for example "notStarted"; only "completed", in any case,
    // marks the item done. The URL is empty because msTask has none.
    r.items.push_back(WorkItem{t.id, peer.provider, std::string(base::TrimSpace(t.title)),
                               std::string(base::TrimSpace(t.body.content)), t.status,
                               base::EqualFold(t.status, "completed"), "", t.lastModifiedDateTime});
  }
  return r;
}

}  // namespace zz::synchub::connectors::saas
