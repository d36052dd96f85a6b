#include <algorithm>

#include "internal/synchub/connectors/saas/codec.h"

namespace zz::synchub::connectors::saas {

const std::array<Provider, 6>& AllProviders() {
  static const std::array<Provider, 6> all = {"todoist", "mstodo", "github", "linear", "slack", "notion"};
  return all;
}

bool IsValidProvider(std::string_view p) {
  const auto& all = AllProviders();
  return std::find(all.begin(), all.end(), p) != all.end();
}

// GitHub's setting is the API root; its base URL is the assigned-issues
// listing, and the review search sits beside it.
const Endpoints& DefaultEndpoints() {
  static const Endpoints e = {
      {"todoist", ZZ_SAAS_TODOIST_ENDPOINT},
      {"mstodo", ZZ_SAAS_MSTODO_ENDPOINT},
      {"github", ZZ_SAAS_GITHUB_ENDPOINT "/issues"},
      {"linear", ZZ_SAAS_LINEAR_ENDPOINT},
      {"slack", ZZ_SAAS_SLACK_ENDPOINT},
      {"notion", ZZ_SAAS_NOTION_ENDPOINT},
  };
  return e;
}

std::string openOrCompleted(bool done) { return done ? "completed" : "open"; }

void to_json(Json& j, const Credentials& c) { jsonio::ToJson(j, c); }
void from_json(const Json& j, Credentials& c) { jsonio::FromJson(j, c); }
void to_json(Json& j, const ProviderStatus& s) { jsonio::ToJson(j, s); }
void from_json(const Json& j, ProviderStatus& s) { jsonio::FromJson(j, s); }
void to_json(Json& j, const Container& c) { jsonio::ToJson(j, c); }
void from_json(const Json& j, Container& c) { jsonio::FromJson(j, c); }
void to_json(Json& j, const FetchOptions& o) { jsonio::ToJson(j, o); }
void from_json(const Json& j, FetchOptions& o) { jsonio::FromJson(j, o); }
void to_json(Json& j, const WorkItem& w) { jsonio::ToJson(j, w); }
void from_json(const Json& j, WorkItem& w) { jsonio::FromJson(j, w); }
void to_json(Json& j, const FetchResult& r) { jsonio::ToJson(j, r); }
void from_json(const Json& j, FetchResult& r) { jsonio::FromJson(j, r); }

}  // namespace zz::synchub::connectors::saas
