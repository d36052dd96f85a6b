// GitHub's REST API: issues and pull requests assigned to the user, and
// the pull requests awaiting the user's review.

#include <set>

#include "base/text.h"
#include "base/url_escape.h"
#include "internal/synchub/connectors/saas/request.h"

namespace zz::synchub::connectors::saas {
namespace {
// GitHub's issue ids can exceed 32 bits, hence the long long; the number counts within one
// repository and would not be unique across the list.
struct githubIssuePayload {
  long long id = 0;
  int number = 0;
  std::string title, body, state, html_url, updated_at;
};
struct githubSearch {
  std::vector<githubIssuePayload> items;
};
}  // namespace
}  // namespace zz::synchub::connectors::saas

namespace zz::jsonio {
template <>
struct Fields<synchub::connectors::saas::githubIssuePayload> {
  using T = synchub::connectors::saas::githubIssuePayload;
  static constexpr const char* name = "issue";
  static constexpr auto list = std::make_tuple(
      Field("id", &T::id), Field("number", &T::number), Field("title", &T::title), Field("body", &T::body),
      Field("state", &T::state), Field("html_url", &T::html_url), Field("updated_at", &T::updated_at));
};
template <>
struct Fields<synchub::connectors::saas::githubSearch> {
  using T = synchub::connectors::saas::githubSearch;
  static constexpr const char* name = "search";
  static constexpr auto list = std::make_tuple(Field("items", &T::items));
};
}  // namespace zz::jsonio

namespace zz::synchub::connectors::saas {

namespace {

// GitHub refuses requests without a User-Agent.
platform::Headers githubHeaders() {
  return {{"Accept", "application/vnd.github+json"},
          {"X-GitHub-Api-Version", "2022-11-28"},
          {"User-Agent", "Zarovarazuvu"}};
}

// The override replaces the state only while the issue isn't closed: with "review_requested", an
// open pull request shows "review_requested" and a closed one keeps "closed" and counts as
// completed. An empty override always keeps the state.
WorkItem mapGitHubIssue(std::string_view override, const githubIssuePayload& p) {
  const bool closed = base::EqualFold(p.state, "closed");
  std::string status = !override.empty() && !closed ? std::string(override) : p.state;
  return WorkItem{std::to_string(p.id),
                  "github",
                  std::string(base::TrimSpace(p.title)),
                  std::string(base::TrimSpace(p.body)),
                  std::move(status),
                  closed,
                  p.html_url,
                  p.updated_at};
}

}  // namespace

// The request only proves that the token works, so one issue is enough and the answer is dropped;
// a user without issues passes too. The account returned is the same for every token.
Result<Account> verifyGitHub(const Context& ctx, const Peer& peer, const std::string& token) {
  std::vector<githubIssuePayload> issues;
  TRY(doGetJSON(ctx, peer, token, peer.base + "?filter=assigned&state=all&per_page=1", githubHeaders(), into(issues)));
  return Account{"github", "GitHub"};
}

Result<FetchResult> fetchGitHubIssues(const Context& ctx, const Peer& peer, const std::string& token,
                                      const FetchOptions& opts) {
  // state=all brings closed issues along, so that finished work can be reported as completed. One
  // answer holds at most 50 issues.
  base::FormValues q = {{"filter", {"assigned"}}, {"state", {"all"}}, {"per_page", {"50"}}};
  if (auto since = base::TrimSpace(opts.updatedSince); !since.empty()) q["since"] = {std::string(since)};
  platform::Headers headers = githubHeaders();
  // Sends back the etag of an earlier answer, so that GitHub can reply "not modified" instead of
  // repeating the list.
  if (auto etag = base::TrimSpace(opts.etag); !etag.empty()) headers.emplace_back("If-None-Match", etag);
  std::vector<githubIssuePayload> issues;
  const JSONAnswer answer =
      TRY(doGetJSON(ctx, peer, token, peer.base + "?" + base::EncodeForm(q), std::move(headers), into(issues)));
  FetchResult r;
  r.etag = answer.etag;
  // There are no issues to map in this case. The result carries just the etag and the flag, and
  // review requests aren't fetched in this round either.
  if (answer.notModified) {
    r.notModified = true;
    return r;
  }
  // A pull request can be both assigned to the user and awaiting the user's review. Assigned
  // issues go in first and win: if id 7 is in both lists, it appears once, with its own state
  // rather than "review_requested".
  std::set<std::string> seen;
  for (const auto& i : issues) {
    r.items.push_back(mapGitHubIssue("", i));
    seen.insert(r.items.back().id);
  }
  if (opts.includeReviewRequests) {
    auto reviews = TRY(fetchGitHubReviewRequests(ctx, peer, token));
    for (auto& w : reviews) {
      if (seen.insert(w.id).second) r.items.push_back(std::move(w));
    }
  }
  return r;
}

Result<std::vector<WorkItem>> fetchGitHubReviewRequests(const Context& ctx, const Peer& peer,
                                                        const std::string& token) {
  constexpr std::string_view kIssues = "/issues";
  std::string root = peer.base;
  // The base points at the issues endpoint, while search lives beside it: the 7 characters of
  // "/issues" are cut, then "/search/issues" is appended. A base without that ending is used
  // whole.
  if (root.size() > 6 && base::HasSuffix(root, kIssues)) root.resize(root.size() - kIssues.size());
  githubSearch found;
  // The search terms contain spaces, colons and an @, so they are escaped before they go into the
  // URL.
  TRY(doGetJSON(ctx, peer, token,
                root + "/search/issues?q=" + base::QueryEscape("is:pr is:open review-requested:@me") + "&per_page=50",
                githubHeaders(), into(found)));
  std::vector<WorkItem> out;
  out.reserve(found.items.size());
  for (const auto& i : found.items) out.push_back(mapGitHubIssue("review_requested", i));
  return out;
}

}  // namespace zz::synchub::connectors::saas
