/*
 * Puts iCloud together for the application and answers the UI's sign-in and CalDAV calls. The
 * CalDAV service exists from construction on, while the CloudKit sign-in, documents and folders
 * appear only once Start has run the cluster and resolved them. Until then, or if the cluster does
 * not start, the CloudKit operations answer that they are unavailable or give false. The sign-in
 * also serves as the account's identity through the IdentitySignIn methods.
 */
#include "internal/app/icloud/feature.h"

#include "internal/bridge/bridge.h"
#include "internal/icloudauth/module.h"
#include "internal/icloudclouddocs/module.h"
#include "internal/icloudclouddrive/module.h"
#include "platform/http_client.h"

namespace zz::app {

namespace {

constexpr Sentinel ErrCloudKitUnavailable{"iCloud CloudKit integration is unavailable in this session"};

// The slash is added to the peer's url only; the default endpoint is used as it stands.
std::string endpoint(const Host& host) {
  if (const TestPeer* peer = host.peers().find("caldav")) return peer->url + "/";
  return icloud::kICloudCalDAVEndpoint;
}

}  // namespace

ICloudFeature::ICloudFeature(Host& host, const Modules& modules, ICloudDocsApi::Deps docs)
    : host_(host),
      service_(icloud::NewService(host.secrets(), platform::NewHttpClient(), endpoint(host))),
      docs_(std::move(docs)) {
  // Built here but not started: no module runs before Start.
  cluster_.emplace(host, "icloud-cloudkit", "iCloud CloudKit", modules);
}

// cluster_ stays empty, so Start and Stop do nothing and auth_ remains null. docs_ keeps its
// default Deps, whose empty permissions function refuses every write.
ICloudFeature::ICloudFeature(Host& host, std::shared_ptr<icloud::Service> service)
    : host_(host), service_(std::move(service)) {}

ICloudFeature::Modules ICloudFeature::cloudKitModules(Host& host, const Modules& documents) {
  icloudauth::ServiceOptions options;
  // The two peers are looked up separately, and one that is absent leaves the option at its
  // default.
  if (const TestPeer* peer = host.peers().find(kCloudKitPeer)) options.endpoint = peer->url;
  if (const TestPeer* peer = host.peers().find(kCloudKitCallbackPeer)) options.callbackPort = peer->port;
  // The sign-in page goes to the system browser as the host opens it.
  auto launcher = std::make_shared<icloudauth::ShellBrowserLauncher>(
      [&host](const std::string& url) { host.openBrowserURL(url); });
  // The sign-in goes first and the given modules follow in their own order; with documentModules()
  // that makes three.
  Modules out{std::make_shared<icloudauth::Module>(host.secrets(), launcher, options)};
  out.insert(out.end(), documents.begin(), documents.end());
  return out;
}

ICloudFeature::Modules ICloudFeature::documentModules() {
  return {icloudclouddocs::NewModule(), icloudclouddrive::NewModule()};
}

ICloudDocsApi::Deps ICloudFeature::documentDeps(const VaultPorts& ports) {
  // The lambda keeps its own copy of ports.permissions and asks it on each call, so a changed
  // setting holds from the next write on.
  return {[p = ports.permissions] { return p->currentPermissions(); }, ports.files, ports.keys};
}

void ICloudFeature::Start(const Context& ctx) {
  // On a failed start nothing is resolved, and the session goes on with CalDAV alone.
  if (!cluster_ || !cluster_->start(ctx)) return;
  // Resolved before mu_ is taken, so no call into the cluster happens under the lock.
  auto auth = cluster_->resolve(icloudauth::ServiceKey(), icloudauth::kModuleName);
  {
    std::lock_guard lock(mu_);
    auth_ = std::move(auth);
  }
  auto docs = cluster_->resolve(icloudclouddocs::ServiceKey(), icloudclouddocs::kModuleName);
  auto drive = cluster_->resolve(icloudclouddrive::ServiceKey(), icloudclouddrive::kModuleName);
  // Comes after auth_ is set, so for a moment the sign-in may answer while the documents are still
  // reported as unavailable.
  docs_.setServices(std::move(docs), std::move(drive));
}

void ICloudFeature::Stop(const Context& ctx) {
  if (cluster_) cluster_->stop(ctx);
}

// Callers test and use the one copy they get, so the pointer cannot change between their null
// check and their call.
std::shared_ptr<icloudauth::Service> ICloudFeature::auth() const {
  std::lock_guard lock(mu_);
  return auth_;
}

void ICloudFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(*this)
      .bind("ICloudAuthConfigured", &ICloudFeature::ICloudAuthConfigured)
      .bind("ICloudAuthStatus", &ICloudFeature::ICloudAuthStatus)
      .bind("ICloudAuthConnect", &ICloudFeature::ICloudAuthConnect)
      .bind("ICloudAuthDisconnect", &ICloudFeature::ICloudAuthDisconnect)
      .bind("ICloudAuthCurrentUser", &ICloudFeature::ICloudAuthCurrentUser)
      .bind("ICloudConnect", &ICloudFeature::ICloudConnect)
      .bind("ICloudDisconnect", &ICloudFeature::ICloudDisconnect)
      .bind("ICloudStatus", &ICloudFeature::ICloudStatus)
      .bind("ICloudConnectedAppleID", &ICloudFeature::ICloudConnectedAppleID)
      .bind("ICloudListCalendars", &ICloudFeature::ICloudListCalendars)
      .bind("ICloudListReminderLists", &ICloudFeature::ICloudListReminderLists);
  // Can run before Start, because the operations look up their service when called, not when
  // bound.
  docs_.bind(app);
}

Result<> ICloudFeature::ICloudConnect(const Context& ctx, std::string appleID, std::string appPassword) {
  // Read without a lock: service_ is set in the constructors and not assigned again.
  if (!service_) return ErrICloudUnavailable;
  return service_->Connect(ctx, appleID, appPassword);
}

Result<> ICloudFeature::ICloudDisconnect() {
  if (!service_) return ErrICloudUnavailable;
  return service_->Disconnect();
}

// False both without a service and with one that is not connected.
bool ICloudFeature::ICloudStatus() { return service_ && service_->Connected(); }

std::string ICloudFeature::ICloudConnectedAppleID() { return service_ ? service_->ConnectedAppleID() : ""; }

Result<std::vector<icloud::Calendar>> ICloudFeature::ICloudListCalendars(const Context& ctx) {
  if (!service_) return ErrICloudUnavailable;
  return service_->ListCalendars(ctx);
}

Result<std::vector<icloud::Calendar>> ICloudFeature::ICloudListReminderLists(const Context& ctx) {
  if (!service_) return ErrICloudUnavailable;
  return service_->ListReminderLists(ctx);
}

bool ICloudFeature::ICloudAuthConfigured() {
  auto a = auth();
  // Also false until Start has resolved the sign-in, so the UI may have to ask again.
  return a && a->Configured();
}

bool ICloudFeature::ICloudAuthStatus() {
  auto a = auth();
  return a && a->Connected();
}

Result<> ICloudFeature::ICloudAuthConnect(const Context& ctx) {
  auto a = auth();
  if (!a) return ErrCloudKitUnavailable;
  return a->Connect(ctx);
}

Result<> ICloudFeature::ICloudAuthDisconnect() {
  auto a = auth();
  if (!a) return ErrCloudKitUnavailable;
  return a->Disconnect();
}

Result<icloudauth::UserInfo> ICloudFeature::ICloudAuthCurrentUser(const Context& ctx) {
  auto a = auth();
  if (!a) return ErrCloudKitUnavailable;
  return a->CurrentUser(ctx);
}

Result<std::string> ICloudFeature::IdentityToken(const Context&) {
  auto a = auth();
  if (!a) return ErrCloudKitUnavailable;
  // The account's identity token is the web auth token of the CloudKit sign-in; there is no
  // separate token for the account.
  return a->WebAuthToken();
}

// Signing out of the account and ICloudAuthDisconnect end the same sign-in. The CalDAV connection
// in service_ is not touched.
Result<> ICloudFeature::Disconnect(const Context&) { return ICloudAuthDisconnect(); }

}  // namespace zz::app
