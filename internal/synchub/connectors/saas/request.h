#pragma once
// The one JSON request routine every provider call goes through, and the
// adapters' shared pieces. Only this package's .cpp files include it.

#include <simdjson.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/jsonio/fields.h"
#include "internal/synchub/connectors/saas/saas.h"
#include "platform/http_client.h"

namespace zz::synchub::connectors::saas {

// Reads a response's JSON into the caller's record; throws
// jsonio::DecodeError on a member of the wrong type.
using Decoder = std::function<void(simdjson::dom::element)>;

template <class T>
void readInto(simdjson::dom::element e, T& out) {
  if constexpr (jsonio::fields_detail::isVector<T>::value) {
    simdjson::dom::array a;
    if (e.get_array().get(a) != simdjson::SUCCESS) throw jsonio::DecodeError("expected a list");
    for (auto x : a) readInto(x, out.emplace_back());
  } else {
    jsonio::Read(e, out);
  }
}
// A decoder filling out (a listed record or a list of them).
template <class T>
Decoder into(T& out) {
  return [&out](simdjson::dom::element e) { readInto(e, out); };
}

struct jsonRequestSpec {
  Provider provider;  // for messages
  std::string token;
  std::string method = "GET";
  std::string url;
  std::optional<Json> body;
  platform::Headers headers;  // extra ones, set after the defaults
};

struct JSONAnswer {
  std::string etag;
  bool notModified = false;
};

// One provider's base URL, reached through the service's client.
struct Peer {
  platform::HttpClient& client;
  Provider provider;
  std::string base;
};

Result<platform::HttpRequest> buildJSONRequest(const jsonRequestSpec& spec);
// Success for 2xx; the provider's refusal, rate limit or status otherwise.
Result<> checkHTTPStatus(const Provider& provider, const platform::HttpResponse& resp);
// Sends the request and decodes a 2xx answer into target (when given); a
// 304 decodes nothing and answers notModified.
Result<JSONAnswer> doJSONSpec(const Context& ctx, platform::HttpClient& client, const jsonRequestSpec& spec,
                              const Decoder& target);
Result<JSONAnswer> doGetJSON(const Context& ctx, const Peer& peer, const std::string& token, std::string url,
                             platform::Headers headers, const Decoder& target);
Result<JSONAnswer> doPostJSON(const Context& ctx, const Peer& peer, const std::string& token, std::string url,
                              Json body, platform::Headers headers, const Decoder& target);

// Ids of projects, lists, databases and pages given by the caller.
bool validID(std::string_view id);

struct Account {
  std::string id;
  std::string name;
};

// ---- the adapters (one file each)
Result<std::vector<Container>> listTodoistProjects(const Context& ctx, const Peer& peer, const std::string& token);
Result<Account> verifyTodoist(const Context& ctx, const Peer& peer, const std::string& token);
Result<FetchResult> fetchTodoistTasks(const Context& ctx, const Peer& peer, const std::string& token,
                                      const FetchOptions& opts);

Result<std::vector<Container>> listMSToDoLists(const Context& ctx, const Peer& peer, const std::string& token);
Result<Account> verifyMSToDo(const Context& ctx, const Peer& peer, const std::string& token);
Result<std::string> resolveMSToDoListID(const Context& ctx, const Peer& peer, const std::string& token,
                                        std::string_view containerId);
Result<FetchResult> fetchMSToDoTasks(const Context& ctx, const Peer& peer, const std::string& token,
                                     const FetchOptions& opts);

Result<Account> verifyGitHub(const Context& ctx, const Peer& peer, const std::string& token);
Result<FetchResult> fetchGitHubIssues(const Context& ctx, const Peer& peer, const std::string& token,
                                      const FetchOptions& opts);
Result<std::vector<WorkItem>> fetchGitHubReviewRequests(const Context& ctx, const Peer& peer, const std::string& token);

Result<Account> verifyLinear(const Context& ctx, const Peer& peer, const std::string& token);
Result<FetchResult> fetchLinearIssues(const Context& ctx, const Peer& peer, const std::string& token,
                                      const FetchOptions& opts);

Result<Account> verifySlack(const Context& ctx, const Peer& peer, const std::string& token);
Result<Account> verifyNotion(const Context& ctx, const Peer& peer, const std::string& token);

}  // namespace zz::synchub::connectors::saas
