#include "internal/app/google/google_api.h"

#include "internal/bridge/bridge.h"

namespace zz::app {

void GoogleAPI::setServices(GoogleServices s) {
  std::lock_guard lk(servicesMu_);
  services_ = std::move(s);
}

GoogleServices GoogleAPI::services() const {
  std::lock_guard lk(servicesMu_);
  return services_;
}

Result<std::shared_ptr<googleauth::Service>> GoogleAPI::googleAuth() const {
  auto s = services().auth;
  if (!s) return Error(ErrGoogleUnavailable);
  return s;
}

Result<std::shared_ptr<googletasks::Service>> GoogleAPI::googleTasks() const {
  auto s = services().tasks;
  if (!s) return Error(ErrGoogleTasksUnavailable);
  return s;
}

Result<std::shared_ptr<googlecalendar::Service>> GoogleAPI::googleCalendar() const {
  auto s = services().calendar;
  if (!s) return Error(ErrGoogleCalendarUnavailable);
  return s;
}

Result<std::shared_ptr<googlepeople::Service>> GoogleAPI::googlePeople() const {
  auto s = services().people;
  if (!s) return Error(ErrGooglePeopleUnavailable);
  return s;
}

Result<std::shared_ptr<googledrive::Service>> GoogleAPI::googleDrive() const {
  auto s = services().drive;
  if (!s) return Error(ErrGoogleDriveUnavailable);
  return s;
}

Result<std::shared_ptr<googledocs::Service>> GoogleAPI::googleDocs() const {
  auto s = services().docs;
  if (!s) return Error(ErrGoogleDocsUnavailable);
  return s;
}

Result<std::shared_ptr<googlesheets::Service>> GoogleAPI::googleSheets() const {
  auto s = services().sheets;
  if (!s) return Error(ErrGoogleSheetsUnavailable);
  return s;
}

Result<std::shared_ptr<googleslides::Service>> GoogleAPI::googleSlides() const {
  auto s = services().slides;
  if (!s) return Error(ErrGoogleSlidesUnavailable);
  return s;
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
  auto s = services().auth;
  return s && s->Configured();
}

bool GoogleAPI::GoogleAuthStatus() {
  auto s = services().auth;
  return s && s->Connected();
}

Result<> GoogleAPI::GoogleConnect(const Context& ctx) {
  auto auth = TRY(googleAuth());
  if (deps_.clearAccountScopedDashboardCaches) deps_.clearAccountScopedDashboardCaches();
  return auth->Connect(ctx);
}

Result<> GoogleAPI::GoogleDisconnect() {
  auto auth = TRY(googleAuth());
  if (deps_.clearAccountScopedDashboardCaches) deps_.clearAccountScopedDashboardCaches();
  return auth->Disconnect();
}

Result<googleauth::UserInfo> GoogleAPI::GoogleUserInfo(const Context& ctx) {
  auto auth = TRY(googleAuth());
  return auth->GetUserInfo(ctx);
}

std::uint64_t GoogleAPI::nextTagSyncGeneration(const std::string& fileId) {
  std::lock_guard lk(tagSyncMu_);
  return ++tagSyncGen_[fileId];
}

bool GoogleAPI::isCurrentTagSyncGeneration(const std::string& fileId, std::uint64_t generation) {
  std::lock_guard lk(tagSyncMu_);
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
