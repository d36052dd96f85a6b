/*
 * Signs in to a CalDAV server with one stored account and lists its calendars and reminder lists.
 * Discovery goes in steps, each using the path found by the one before: the root names the
 * principal, the principal names the calendar home, and the home's children are filtered by the
 * component they accept. Credentials go to the store only after the server has accepted them, and
 * the listings load them from there, so Connect has to succeed first. The discovered paths are not
 * kept; each listing walks the whole chain again.
 */
#include "internal/icloud/service.h"

#include "base/text.h"
#include "base/url.h"

namespace zz::icloud {

namespace {

constexpr std::string_view kPrincipalBody =
    R"(<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:"><d:prop><d:current-user-principal/></d:prop></d:propfind>)";
constexpr std::string_view kHomeSetBody =
    R"(<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><c:calendar-home-set/></d:prop></d:propfind>)";
constexpr std::string_view kCollectionsBody =
    R"(<?xml version="1.0" encoding="utf-8"?><d:propfind xmlns:d="DAV:" xmlns:c="urn:ietf:params:xml:ns:caldav"><d:prop><d:resourcetype/><d:displayname/><c:calendar-description/><c:max-resource-size/><c:supported-calendar-component-set/></d:prop></d:propfind>)";

// The one resource a depth-0 PROPFIND is about.
Result<DavResource> single(std::vector<DavResource> rs) {
  // Needed before front(), which is undefined on an empty vector. Any responses after the first
  // are dropped.
  if (rs.empty()) return Error("the multistatus holds no response");
  return std::move(rs.front());
}

Result<std::string> findPrincipal(const Context& ctx, const DavClient& c) {
  auto r = TRY(single(TRY(c.Propfind(ctx, "/", "0", kPrincipalBody))));
  // A server may answer an anonymous request with a normal multistatus, so a successful reply
  // alone does not prove the login. Connect relies on this check to verify a password.
  if (r.unauthenticated) return Error("the server reports the user as unauthenticated");
  if (r.currentUserPrincipal.empty()) return Error("the server names no current-user-principal");
  return r.currentUserPrincipal;
}

// The endpoint's scheme, user information and host with path as the path
// (escaped once) and nothing else.
Result<std::string> resolveOn(const std::string& endpoint, std::string_view path) {
  auto base = TRY(base::ParseURL(endpoint));
  base::URL u;
  u.scheme = base.scheme;
  u.user = base.user;
  u.host = base.host;
  u.path = path.starts_with('/') ? std::string(path) : "/" + std::string(path);
  return u.String();
}

bool supportsComponent(const DavResource& r, std::string_view component) {
  // The component set is optional in CalDAV, and a collection without one accepts every component
  // type, so it shows up among both calendars and reminder lists.
  if (r.components.empty()) return true;
  for (const auto& c : r.components) {
    if (c == component) return true;
  }
  return false;
}

}  // namespace

Service::Service(std::shared_ptr<CredentialStore> store, std::string baseURL,
                 std::shared_ptr<platform::HttpClient> http)
    : store_(std::move(store)), baseURL_(std::move(baseURL)), http_(std::move(http)) {}

Result<> Service::Connect(const Context& ctx, const std::string& appleID, const std::string& appPassword) const {
  if (appleID.empty() || appPassword.empty()) return Error("apple ID and app-specific password are required");
  // The lambda gives TRY something to return from, so a refused endpoint and a failed lookup get
  // the same prefix below.
  auto verified = [&]() -> Result<> {
    auto client = TRY(caldavClient(appleID, appPassword));
    TRY(findPrincipal(ctx, client));
    return {};
  }();
  if (!verified) return verified.error().Wrap("could not verify iCloud credentials");
  // Reached only after verification, so a failed attempt leaves previously stored credentials as
  // they were.
  return store_->Save(Credentials{appleID, appPassword});
}

// Looks only at the store and does not contact the server, so a password revoked since then still
// counts as connected.
bool Service::Connected() const { return store_->Load().has_value(); }

std::string Service::ConnectedAppleID() const {
  auto c = store_->Load();
  return c ? c->AppleID : std::string();
}

Result<> Service::Disconnect() const { return store_->Delete(); }

Result<std::string> Service::resolveURL(std::string_view path) const { return resolveOn(baseURL_, path); }

Result<DavClient> Service::caldavClient(const std::string& appleID, const std::string& password) const {
  auto base = TRY(base::ParseURL(baseURL_));
  // Basic sends the password as it is: only over TLS, or to a loopback
  // test peer.
  if (base.scheme != "https" && !(base.scheme == "http" && base::IsLoopbackHostname(base.Hostname()))) {
    return Errorf("refusing to send iCloud credentials to {}", Quote(base::RedactURL(baseURL_)));
  }
  auto http = std::make_shared<BasicAuthClient>(http_, appleID, password);
  // The endpoint is captured by value, so the client does not depend on this Service staying
  // alive.
  return DavClient(std::move(http), [endpoint = baseURL_](std::string_view p) { return resolveOn(endpoint, p); });
}

Result<DavClient> Service::connectedClient() const {
  // Loaded afresh for each client, so a Disconnect or a new Connect takes effect at the next call.
  auto c = store_->Load();
  if (!c) return c.error().Wrap("no iCloud account connected");
  return caldavClient(c->AppleID, c->AppPassword);
}

Result<std::string> Service::calendarHomeSet(const Context& ctx, const DavClient& client) const {
  auto principal = findPrincipal(ctx, client);
  if (!principal) return principal.error().Wrap("failed to find principal");
  auto home = [&]() -> Result<std::string> {
    auto r = TRY(single(TRY(client.Propfind(ctx, *principal, "0", kHomeSetBody))));
    if (r.calendarHomeSet.empty()) return Error("the principal names no calendar-home-set");
    return r.calendarHomeSet;
  }();
  if (!home) return home.error().Wrap("failed to find calendar home set");
  return home;
}

Result<std::vector<Calendar>> Service::listCollections(const Context& ctx, std::string_view component) const {
  auto client = TRY(connectedClient());
  auto home = TRY(calendarHomeSet(ctx, client));
  // Depth "1" asks for the home set and its direct children; collections nested deeper are not
  // found.
  auto found = client.Propfind(ctx, home, "1", kCollectionsBody);
  if (!found) return found.error().Wrap("failed to list calendars");
  std::vector<Calendar> out;
  for (const auto& r : *found) {
    // The home set itself (and any other collection) answers too; only
    // calendar collections are listed.
    if (!r.calendar || !supportsComponent(r, component)) continue;
    out.push_back(Calendar{r.path, r.displayName});
  }
  return out;
}

Result<std::vector<Calendar>> Service::ListCalendars(const Context& ctx) const {
  return listCollections(ctx, "VEVENT");
}

Result<std::vector<Calendar>> Service::ListReminderLists(const Context& ctx) const {
  return listCollections(ctx, "VTODO");
}

std::shared_ptr<Service> NewService(std::shared_ptr<platform::SecretStore> secrets,
                                    std::shared_ptr<platform::HttpClient> http, std::string baseURL) {
  // Wraps the secret store in the credential store that the Service then shares.
  return std::make_shared<Service>(std::make_shared<KeyringCredentialStore>(std::move(secrets)), std::move(baseURL),
                                   std::move(http));
}

}  // namespace zz::icloud
