#pragma once
// The work-app connector: the user's accounts at six work applications,
// each linked by one personal access token kept in the OS credential store,
// and their open work (tasks, assigned issues, review requests, …) fetched
// as uniform work items. Connection state lives only in the credential
// store; every request goes through the connectors' public-HTTPS client.

#include <array>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/http_client.h"
#include "platform/secret_store.h"

namespace zz::synchub::connectors::saas {

inline constexpr Sentinel ErrUnsupportedProvider{"unsupported SaaS provider"};
inline constexpr Sentinel ErrInvalidInput{"invalid SaaS connector input"};
inline constexpr Sentinel ErrNotConnected{"SaaS provider is not connected"};
inline constexpr Sentinel ErrRateLimited{"SaaS provider rate limited request"};
inline constexpr Sentinel ErrSlackPostingDisabled{"slack outbound message posting is disabled"};

// One of the six lower-case provider ids.
using Provider = std::string;

// The providers in their fixed order, which AllStatuses and DisconnectAll
// follow.
const std::array<Provider, 6>& AllProviders();
bool IsValidProvider(std::string_view p);

// Provider id to base URL (an https address of the service's public API).
using Endpoints = std::map<Provider, std::string>;
const Endpoints& DefaultEndpoints();

// What is kept per provider, as one JSON record.
struct Credentials {
  Provider provider;
  std::string accessToken;
  std::string accountId;
  std::string accountName;
  bool allowPost = false;  // Slack only
};
void to_json(Json& j, const Credentials& c);
void from_json(const Json& j, Credentials& c);

// What the UI sees of one provider; never the token.
struct ProviderStatus {
  Provider provider;
  bool connected = false;
  std::string accountId;
  std::string accountName;
  bool allowPost = false;
};
void to_json(Json& j, const ProviderStatus& s);
void from_json(const Json& j, ProviderStatus& s);

// A source a provider offers: a project, a task list, a database.
struct Container {
  std::string id;
  std::string name;
};
void to_json(Json& j, const Container& c);
void from_json(const Json& j, Container& c);

// Each provider reads only the options it uses and ignores the rest.
struct FetchOptions {
  std::string containerId;
  std::string cursor;
  std::string updatedSince;
  std::string etag;
  bool includeReviewRequests = false;
};
void to_json(Json& j, const FetchOptions& o);
void from_json(const Json& j, FetchOptions& o);

struct WorkItem {
  std::string id;
  Provider provider;
  std::string title;
  std::string body;
  std::string status;
  bool completed = false;
  std::string url;
  std::string updatedAt;  // the provider's own time stamp text
};
void to_json(Json& j, const WorkItem& w);
void from_json(const Json& j, WorkItem& w);

struct FetchResult {
  std::vector<WorkItem> items;
  std::string nextCursor;
  std::string etag;
  bool notModified = false;
};
void to_json(Json& j, const FetchResult& r);
void from_json(const Json& j, FetchResult& r);

// "completed" for a done flag, "open" otherwise.
std::string openOrCompleted(bool done);

class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  // Nothing stored counts as success.
  virtual Result<> Delete(const Provider& p) = 0;
  // ErrNotConnected itself when nothing is stored.
  virtual Result<Credentials> Load(const Provider& p) = 0;
  // Replaces any earlier entry.
  virtual Result<> Save(const Provider& p, Credentials c) = 0;
};

// "zariva-zedizedu-synchub-" and the provider id.
Result<std::string> KeyringServiceName(std::string_view p);

// One entry per provider, service KeyringServiceName, account
// "credentials", secret the record's JSON text. Holds nothing but the store.
class KeyringCredentialStore final : public CredentialStore {
 public:
  explicit KeyringCredentialStore(std::shared_ptr<platform::SecretStore> secrets) : secrets_(std::move(secrets)) {}
  Result<> Delete(const Provider& p) override;
  Result<Credentials> Load(const Provider& p) override;
  Result<> Save(const Provider& p, Credentials c) override;

 private:
  std::shared_ptr<platform::SecretStore> secrets_;
};

class Service {
 public:
  Service(std::shared_ptr<CredentialStore> store, std::shared_ptr<platform::HttpClient> client, Endpoints endpoints);

  // Checks the token with the provider, then stores it (trimmed) with the
  // account found; a failure stores nothing. allowPost is kept for Slack
  // only.
  Result<ProviderStatus> Connect(const Context& ctx, std::string_view provider, std::string_view accessToken,
                                 bool allowPost);
  // From the store alone.
  Result<ProviderStatus> Status(std::string_view provider);
  // Six statuses in AllProviders order; the first error fails the call.
  Result<std::vector<ProviderStatus>> AllStatuses();
  Result<> SetSlackAllowPost(bool allow);
  Result<> Disconnect(std::string_view provider);
  Result<> DisconnectAll();
  Result<std::vector<Container>> ListContainers(const Context& ctx, std::string_view provider);
  Result<FetchResult> FetchItems(const Context& ctx, std::string_view provider, const FetchOptions& opts);

 private:
  Result<Credentials> loadCreds(std::string_view provider);
  // The lock of one provider's entry (index in AllProviders).
  std::mutex& entryLock(std::string_view provider);

  const std::shared_ptr<CredentialStore> store_;
  const std::shared_ptr<platform::HttpClient> client_;
  const Endpoints endpoints_;
  // One per provider, in AllProviders order: each guards the read-change-
  // write of that provider's credential entry (SetSlackAllowPost's load and
  // save, and the save of Connect and the delete of Disconnect, which must
  // not land between them). Leaf locks; never held across a request.
  std::array<std::mutex, 6> entryMu_;
};

// The service as the application builds it: the OS credential store, the
// connectors' public-HTTPS client and DefaultEndpoints.
std::unique_ptr<Service> NewService();

}  // namespace zz::synchub::connectors::saas
