/*
 * Connects accounts at outside services by access token, stores the verified credentials, and uses
 * them to list containers and fetch work items. A provider name from a caller is checked first; it
 * then picks the adapter function, the base URL and the lock. Connect has to succeed before
 * listing or fetching can, because those calls load the credentials it saved. Writes to the store
 * take a per-provider mutex, while plain reads do not.
 */
#include <algorithm>

#include "base/text.h"
#include "internal/synchub/connectors/saas/request.h"
#include "internal/synchub/netguard/guard.h"

namespace zz::synchub::connectors::saas {

namespace {

Result<> requireProvider(std::string_view p) {
  if (!IsValidProvider(p)) return Errorf(ErrUnsupportedProvider, "{}", base::Quote(p));
  return {};
}

// A provider missing from the table gets an empty base URL, which every
// request refuses as an invalid endpoint.
Peer peerOf(platform::HttpClient& client, const Endpoints& endpoints, const Provider& p) {
  auto it = endpoints.find(p);
  return Peer{client, p, it == endpoints.end() ? std::string() : it->second};
}

ProviderStatus statusFromCredentials(const Credentials& c) {
  return ProviderStatus{c.provider, true, c.accountId, c.accountName, c.provider == "slack" && c.allowPost};
}

// Slack's and Notion's fetchers and container listings come with their
// adapters; until then they answer this.
// STAND-IN(saas-slack-notion)
Error notBuiltYet(std::string_view provider) { return Errorf("{} items are unavailable in this session", provider); }

}  // namespace

Service::Service(std::shared_ptr<CredentialStore> store, std::shared_ptr<platform::HttpClient> client,
                 Endpoints endpoints)
    : store_(std::move(store)), client_(std::move(client)), endpoints_(std::move(endpoints)) {}

std::unique_ptr<Service> NewService() {
  return std::make_unique<Service>(std::make_shared<KeyringCredentialStore>(platform::NewSecretServiceStore()),
                                   netguard::NewPublicHTTPSClient(), DefaultEndpoints());
}

// The provider's position in AllProviders picks its mutex, so entryMu_ needs a slot for each entry
// of that list. Check the name before calling: for an unknown one, find returns end() and the
// index lands one past the last provider.
std::mutex& Service::entryLock(std::string_view provider) {
  const auto& all = AllProviders();
  return entryMu_[std::find(all.begin(), all.end(), provider) - all.begin()];
}

Result<Credentials> Service::loadCreds(std::string_view provider) {
  TRY(requireProvider(provider));
  return store_->Load(Provider(provider));
}

Result<ProviderStatus> Service::Connect(const Context& ctx, std::string_view provider, std::string_view accessToken,
                                        bool allowPost) {
  TRY(requireProvider(provider));
  const Provider p(provider);
  // A token of nothing but whitespace becomes empty here and is refused before any request.
  const std::string token(base::TrimSpace(accessToken));
  if (token.empty()) return Errorf(ErrInvalidInput, "{} access token is required", p);
  const Peer peer = peerOf(*client_, endpoints_, p);
  Account acct;
  if (p == "todoist") {
    acct = TRY(verifyTodoist(ctx, peer, token));
  } else if (p == "mstodo") {
    acct = TRY(verifyMSToDo(ctx, peer, token));
  } else if (p == "github") {
    acct = TRY(verifyGitHub(ctx, peer, token));
  } else if (p == "linear") {
    acct = TRY(verifyLinear(ctx, peer, token));
  } else if (p == "slack") {
    acct = TRY(verifySlack(ctx, peer, token));
  } else {
    // Takes whatever valid provider the branches above leave over, so a new one needs its own
    // branch or its token goes to verifyNotion.
    acct = TRY(verifyNotion(ctx, peer, token));
  }
  Credentials c{p, token, acct.id, acct.name, p == "slack" && allowPost};
  {
    // Held only for the save, so a slow verification does not block a Disconnect of the same
    // provider.
    std::lock_guard lock(entryLock(p));
    TRY(store_->Save(p, c));
  }
  return statusFromCredentials(c);
}

Result<ProviderStatus> Service::Status(std::string_view provider) {
  auto c = loadCreds(provider);
  if (!c) {
    // Having no stored credentials is a normal answer here; other load errors go back to the
    // caller.
    if (c.error().Is(ErrNotConnected)) return ProviderStatus{Provider(provider), false, {}, {}, false};
    return c.error();
  }
  return statusFromCredentials(*c);
}

Result<std::vector<ProviderStatus>> Service::AllStatuses() {
  std::vector<ProviderStatus> out;
  // A provider that is not connected still gets an entry, but one failed load ends the call
  // without a list.
  for (const auto& p : AllProviders()) out.push_back(TRY(Status(p)));
  return out;
}

Result<> Service::SetSlackAllowPost(bool allow) {
  // The lock spans load and save; otherwise a Disconnect landing between them would be undone when
  // the loaded credentials are written back.
  std::lock_guard lock(entryLock("slack"));
  Credentials c = TRY(store_->Load("slack"));
  c.allowPost = allow;
  return store_->Save("slack", std::move(c));
}

Result<> Service::Disconnect(std::string_view provider) {
  TRY(requireProvider(provider));
  std::lock_guard lock(entryLock(provider));
  return store_->Delete(Provider(provider));
}

Result<> Service::DisconnectAll() {
  // Stops at the first failure. Disconnect locks the entry itself, so no entry lock may be held
  // here.
  for (const auto& p : AllProviders()) TRY(Disconnect(p));
  return {};
}

Result<std::vector<Container>> Service::ListContainers(const Context& ctx, std::string_view provider) {
  const Credentials c = TRY(loadCreds(provider));
  const Peer peer = peerOf(*client_, endpoints_, c.provider);
  if (c.provider == "todoist") return listTodoistProjects(ctx, peer, c.accessToken);
  if (c.provider == "mstodo") return listMSToDoLists(ctx, peer, c.accessToken);
  if (c.provider == "notion") return notBuiltYet(c.provider);
  // GitHub, Linear and Slack end here with an empty list and no request, though their credentials
  // must still load.
  return std::vector<Container>{};
}

Result<FetchResult> Service::FetchItems(const Context& ctx, std::string_view provider, const FetchOptions& opts) {
  const Credentials c = TRY(loadCreds(provider));
  const Peer peer = peerOf(*client_, endpoints_, c.provider);
  if (c.provider == "todoist") return fetchTodoistTasks(ctx, peer, c.accessToken, opts);
  if (c.provider == "mstodo") return fetchMSToDoTasks(ctx, peer, c.accessToken, opts);
  if (c.provider == "github") return fetchGitHubIssues(ctx, peer, c.accessToken, opts);
  if (c.provider == "linear") return fetchLinearIssues(ctx, peer, c.accessToken, opts);
  return notBuiltYet(c.provider);
}

}  // namespace zz::synchub::connectors::saas
