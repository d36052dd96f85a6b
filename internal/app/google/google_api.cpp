/*
 * Keeps the resolved Google clients behind a mutex and hands them out as shared_ptr copies, so a
 * call in progress keeps its client alive even when setServices replaces the set. The connection
 * operations that need a working sign-in fetch it through googleAuth() and return its error before
 * a listener runs. The permission gates ask the settings callback on each call, and the tag-sync
 * counters sit under a mutex of their own.
 */
#include "internal/app/google/google_api.h"

#include "internal/applog/applog.h"
#include "internal/bridge/bridge.h"

namespace zz::app {

googlehttp::Endpoints googleEndpoints(const Host& host) {
  const TestPeer* peer = host.peers().find("google");
  if (!peer) return googlehttp::Endpoints::Google();
  auto e = googlehttp::Endpoints::Loopback(peer->url);
  if (!e) {
    host.log().Error("refused the test Google peer", "err", e.error());
    return {};
  }
  return *e;
}

void GoogleAPI::setServices(GoogleClients s) {
  std::lock_guard lk(servicesMu_);
  services_ = std::move(s);
}

// Returned by value so that servicesMu_ is released before the caller uses a client.
GoogleClients GoogleAPI::clients() const {
  std::lock_guard lk(servicesMu_);
  return services_;
}

vault::PermissionsConfig GoogleAPI::permissions() const {
  return deps_.currentPermissions ? deps_.currentPermissions() : vault::PermissionsConfig{};
}

bool GoogleAPI::googleWriteAllowed() const { return permissions().googleWriteAllowed; }
bool GoogleAPI::tasksWriteAllowed() const { return permissions().tasksWriteAllowed; }
bool GoogleAPI::allowExternalShareLinks() const { return permissions().allowExternalShareLinks; }

Result<> GoogleAPI::requireGoogleWrite() const {
  if (!googleWriteAllowed()) return Error(vault::ErrGoogleWriteOff);
  return {};
}
Result<> GoogleAPI::requireTasksWrite() const {
  if (!tasksWriteAllowed()) return Error(vault::ErrTasksWriteOff);
  return {};
}
Result<> GoogleAPI::requireExternalShareLinks() const {
  if (!allowExternalShareLinks()) return Error(vault::ErrShareLinksOff);
  return {};
}

bool GoogleAPI::GoogleAuthConfigured() {
  auto s = clients().auth;
  return s && s->Configured();
}

bool GoogleAPI::GoogleAuthStatus() {
  auto s = clients().auth;
  return s && s->Connected();
}

// The list has no lock, so adding a listener must not overlap a sign-in or sign-out that walks it.
void GoogleAPI::onAccountChange(std::function<void()> fn) { accountChange_.push_back(std::move(fn)); }

void GoogleAPI::accountChanging() {
  for (const auto& fn : accountChange_) fn();
}

Result<> GoogleAPI::GoogleConnect(const Context& ctx) {
  auto auth = TRY(googleAuth());
  // Runs before Connect, so listeners also fire for a sign-in that then fails and must cope with
  // an unchanged account.
  accountChanging();
  auto connected = auth->Connect(ctx);
  // The UI shows a line a user can act on; the sign-in's own text stays here.
  if (!connected && !ctx.Done()) {
    // Reached only while ctx is not done, so a cancelled attempt leaves no warning.
    applog::Process().Warn("the Google sign-in failed", "err", applog::sanitizeForLog(connected.error().Message()));
  }
  return connected;
}

Result<> GoogleAPI::GoogleDisconnect() {
  auto auth = TRY(googleAuth());
  accountChanging();
  return auth->Disconnect();
}

Result<googleauth::UserInfo> GoogleAPI::GoogleUserInfo(const Context& ctx) {
  auto auth = TRY(googleAuth());
  return auth->GetUserInfo(ctx);
}

std::uint64_t GoogleAPI::nextTagSyncGeneration(const std::string& fileId) {
  std::lock_guard lk(tagSyncMu_);
  // A new key starts at 0, so the first call returns 1. Once a second call returns 2, work still
  // holding 1 fails isCurrentTagSyncGeneration.
  return ++tagSyncGen_[fileId];
}

bool GoogleAPI::isCurrentTagSyncGeneration(const std::string& fileId, std::uint64_t generation) {
  std::lock_guard lk(tagSyncMu_);
  // find, unlike operator[], keeps a mere check from adding an entry.
  auto it = tagSyncGen_.find(fileId);
  return generation == (it == tagSyncGen_.end() ? 0 : it->second);
}

void GoogleAPI::bind(bridge::Registry& google) {
  google.with(*this)
      .bind("GoogleAuthConfigured", &GoogleAPI::GoogleAuthConfigured)
      .bind("GoogleAuthStatus", &GoogleAPI::GoogleAuthStatus)
      .bind("GoogleConnect", &GoogleAPI::GoogleConnect)
      .bind("GoogleDisconnect", &GoogleAPI::GoogleDisconnect)
      .bind("GoogleUserInfo", &GoogleAPI::GoogleUserInfo);
}

}  // namespace zz::app
