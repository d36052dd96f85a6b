#pragma once
// The one JSON request routine every provider call goes through, and the
// adapters' shared pieces. Only this package's .cpp files include it.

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

// The field list of a provider's answer record T (a type of this package),
// written inside namespace zz::jsonio:
//   ZZ_SAAS_RECORD(slackPosted, Field("ok", &R::ok), Field("ts", &R::ts))
#define ZZ_SAAS_RECORD(T, ...)                                 \
  template <>                                                  \
  struct Fields<synchub::connectors::saas::T> {                \
    using R = synchub::connectors::saas::T;                    \
    static constexpr const char* name = #T;                    \
    static constexpr auto list = std::make_tuple(__VA_ARGS__); \
  };

// Reads a response's JSON into the caller's record, inside jsonio::Decode:
// a member of the wrong type is a fault.
using Decoder = std::function<void(jsonio::Value)>;

template <class T>
void readInto(jsonio::Value e, T& out) {
  if constexpr (jsonio::fields_detail::isVector<T>::value) {
    auto a = e.AsArray();
    if (!a) jsonio::Fail("", "expected a list");
    for (jsonio::Value x : *a) readInto(x, out.emplace_back());
  } else {
    jsonio::Read(e, out);
  }
}
// A decoder filling out (a listed record or a list of them).
template <class T>
Decoder into(T& out) {
  return [&out](jsonio::Value e) { readInto(e, out); };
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
Result<FetchResult> fetchSlackSavedItems(const Context& ctx, const Peer& peer, const std::string& token,
                                         const FetchOptions& opts);
// The posted message's time stamp; c is the stored Slack entry.
Result<std::string> postSlackMessage(const Context& ctx, const Peer& peer, const Credentials& c,
                                     std::string_view channelID, std::string_view text);

Result<Account> verifyNotion(const Context& ctx, const Peer& peer, const std::string& token);
Result<std::vector<Container>> listNotionDatabases(const Context& ctx, const Peer& peer, const std::string& token);
Result<FetchResult> fetchNotionItems(const Context& ctx, const Peer& peer, const std::string& token,
                                     const FetchOptions& opts);

}  // namespace zz::synchub::connectors::saas
