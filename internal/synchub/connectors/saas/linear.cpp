// Linear's GraphQL API: the viewer's assigned issues, a page at a time.

#include "base/text.h"
#include "internal/synchub/connectors/saas/request.h"

namespace zz::synchub::connectors::saas {
namespace {
// Read only to learn whether the error list has entries.
struct linearError {
  std::string message;
};
struct linearViewer {
  std::string id, name, email;
};
struct linearProfile {
  linearViewer viewer;
};
// The name is a team's own wording and is what gets shown; the type is Linear's fixed category and
// decides whether an issue is done.
struct linearIssueState {
  std::string name, type;
};
struct linearAssignedIssueNode {
  std::string id, identifier, title, description, url, updatedAt;
  linearIssueState state;
};
struct linearPageInfo {
  std::string endCursor;
  bool hasNextPage = false;
};
struct linearAssignedIssues {
  std::vector<linearAssignedIssueNode> nodes;
  linearPageInfo pageInfo;
};
struct linearIssuesViewer {
  linearAssignedIssues assignedIssues;
};
// The nesting follows the answer: "data" holds viewer, which holds assignedIssues, which holds
// nodes and pageInfo.
struct linearViewerIssuesData {
  linearIssuesViewer viewer;
};
}  // namespace
}  // namespace zz::synchub::connectors::saas

namespace zz::jsonio {
// Inner records come before the ones that contain them, as a specialization has to be declared
// before its first use.
ZZ_SAAS_RECORD(linearError, Field("message", &R::message))
ZZ_SAAS_RECORD(linearViewer, Field("id", &R::id), Field("name", &R::name), Field("email", &R::email))
ZZ_SAAS_RECORD(linearProfile, Field("viewer", &R::viewer))
ZZ_SAAS_RECORD(linearIssueState, Field("name", &R::name), Field("type", &R::type))
ZZ_SAAS_RECORD(linearAssignedIssueNode, Field("id", &R::id), Field("identifier", &R::identifier),
                 Field("title", &R::title), Field("description", &R::description), Field("url", &R::url),
                 Field("updatedAt", &R::updatedAt), Field("state", &R::state))
ZZ_SAAS_RECORD(linearPageInfo, Field("endCursor", &R::endCursor), Field("hasNextPage", &R::hasNextPage))
ZZ_SAAS_RECORD(linearAssignedIssues, Field("nodes", &R::nodes), Field("pageInfo", &R::pageInfo))
ZZ_SAAS_RECORD(linearIssuesViewer, Field("assignedIssues", &R::assignedIssues))
ZZ_SAAS_RECORD(linearViewerIssuesData, Field("viewer", &R::viewer))
}  // namespace zz::jsonio

namespace zz::synchub::connectors::saas {

namespace {

// $after may be null, so leaving the variable out asks for the first page. The selected fields
// have to match the records above.
constexpr char kAssignedIssuesQuery[] =
    "query AssignedIssues($after: String) { viewer { assignedIssues(first: 50, after: $after) { "
    "nodes { id identifier title description url updatedAt state { name type } } "
    "pageInfo { endCursor hasNextPage } } } }";

// Posts the query; variables go along only when there is at least one.
// The answer's error messages stay out of the error text.
Result<> doLinearGraphQL(const Context& ctx, const Peer& peer, const std::string& token, std::string_view query,
                         const Json& variables, const Decoder& target) {
  Json body = {{"query", query}};
  if (variables.is_object() && !variables.empty()) body["variables"] = variables;
  // Linear takes a personal API key as it stands and an OAuth token as a
  // bearer token.
  platform::Headers headers;
  if (base::HasPrefix(token, "lin_api_")) headers.emplace_back("Authorization", token);
  // The callback returns nothing, so these flags carry its verdict out. They are looked at only
  // after TRY, which lets a failed request report its own error first.
  bool failed = false, unexpected = false;
  TRY(doPostJSON(ctx, peer, token, peer.base, std::move(body), std::move(headers), [&](jsonio::Value root) {
    jsonio::Reader r(root, "response");
    std::vector<linearError> errors;
    // Checked before "data", because a GraphQL answer can carry both with a successful HTTP
    // status.
    jsonio::ReadMember(r, "errors", errors);
    if (!errors.empty()) {
      failed = true;
      return;
    }
    auto data = r.Member("data");
    if (!target) return;
    // A missing "data" stops at the first test, so target never gets an empty value. Decoding here
    // catches a wrong shape inside "data" and reports it as an unexpected payload.
    unexpected = !data || !jsonio::Decode([&] { target(*data); });
  }));
  if (failed) return Error("linear GraphQL query returned an error");
  if (unexpected) return Error("unexpected linear GraphQL payload");
  return {};
}

}  // namespace

// The email stands in for a blank name. Only a profile without id, name and email is refused; with
// an id alone the account name stays empty.
Result<Account> verifyLinear(const Context& ctx, const Peer& peer, const std::string& token) {
  linearProfile profile;
  TRY(doLinearGraphQL(ctx, peer, token, "query { viewer { id name email } }", Json::object(), into(profile)));
  std::string name(base::TrimSpace(profile.viewer.name));
  if (name.empty()) name = base::TrimSpace(profile.viewer.email);
  if (profile.viewer.id.empty() && name.empty()) return Error("linear returned empty viewer profile");
  return Account{profile.viewer.id, name};
}

Result<FetchResult> fetchLinearIssues(const Context& ctx, const Peer& peer, const std::string& token,
                                      const FetchOptions& opts) {
  Json variables = Json::object();
  // The cursor is the nextCursor of the previous page; a blank one starts from the beginning.
  if (auto after = base::TrimSpace(opts.cursor); !after.empty()) variables["after"] = after;
  linearViewerIssuesData data;
  TRY(doLinearGraphQL(ctx, peer, token, kAssignedIssuesQuery, variables, into(data)));
  const auto& page = data.viewer.assignedIssues;
  FetchResult r;
  r.items.reserve(page.nodes.size());
  for (const auto& n : page.nodes) {
    const std::string_view id = base::TrimSpace(n.identifier), title = base::TrimSpace(n.title);
    // The identifier "ENG-12" and the title "Fix login" give "ENG-12: Fix login"; without an
    // identifier the title stands alone.
    std::string shown = id.empty() ? std::string(title) : std::string(id) + ": " + std::string(title);
    // A canceled issue counts as done as well, since no work is left on it.
    const bool done = base::EqualFold(n.state.type, "completed") || base::EqualFold(n.state.type, "canceled");
    r.items.push_back(WorkItem{n.id, peer.provider, std::move(shown), std::string(base::TrimSpace(n.description)),
                               std::string(base::TrimSpace(n.state.name)), done, n.url, n.updatedAt});
  }
  // The last page can have an end cursor too, so it is handed on only when more pages follow; an
  // empty nextCursor ends the paging.
  if (page.pageInfo.hasNextPage) r.nextCursor = page.pageInfo.endCursor;
  return r;
}

}  // namespace zz::synchub::connectors::saas
