#pragma once
// GoogleAPI: the frame every operation of the second bound object shares.
// It finds the service an operation needs among those the "google" cluster
// resolved at start-up (answering "<service> is unavailable in this session"
// while one is missing), reads the permission settings anew for the write
// gates, and keeps the per-file tag-sync generations. The connection
// operations live here too; each Google family binds its own class of
// operations over this frame.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "internal/app/standins/standin.h"
#include "internal/googleauth/googleauth.h"
#include "internal/googlecalendar/googlecalendar.h"
#include "internal/googledocs/service.h"
#include "internal/googledrive/service.h"
#include "internal/googlepeople/googlepeople.h"
#include "internal/googlesheets/googlesheets.h"
#include "internal/googleslides/googleslides.h"
#include "internal/googletasks/googletasks.h"
#include "internal/vault/keyed_mutex.h"
#include "internal/vault/permissions.h"

namespace zz::bridge {
class Registry;
}

namespace zz::app {

inline constexpr Sentinel ErrGoogleUnavailable{"google integration is unavailable in this session"};
inline constexpr Sentinel ErrGoogleTasksUnavailable{"google tasks is unavailable in this session"};
inline constexpr Sentinel ErrGoogleCalendarUnavailable{"google calendar is unavailable in this session"};
inline constexpr Sentinel ErrGooglePeopleUnavailable{"google people is unavailable in this session"};
inline constexpr Sentinel ErrGoogleDriveUnavailable{"google drive is unavailable in this session"};
inline constexpr Sentinel ErrGoogleDocsUnavailable{"google docs is unavailable in this session"};
inline constexpr Sentinel ErrGoogleSheetsUnavailable{"google sheets is unavailable in this session"};
inline constexpr Sentinel ErrGoogleSlidesUnavailable{"google slides is unavailable in this session"};

// The services the cluster resolved; a member left empty is unavailable.
struct GoogleServices {
  std::shared_ptr<googleauth::Service> auth;
  std::shared_ptr<googletasks::Service> tasks;
  std::shared_ptr<googlecalendar::Service> calendar;
  std::shared_ptr<googledrive::Service> drive;
  std::shared_ptr<googledocs::Service> docs;
  std::shared_ptr<googlepeople::Service> people;
  std::shared_ptr<googlesheets::Service> sheets;
  std::shared_ptr<googleslides::Service> slides;
  // STAND-IN(google): the clients not built yet, by module name.
  std::map<std::string, CloudServiceRef> standIns;
};

class GoogleAPI {
 public:
  struct Deps {
    // The permission settings as they are now (read anew on every call);
    // empty: the defaults, every write allowed.
    std::function<vault::PermissionsConfig()> currentPermissions;
    // Empties the dashboards' cache of remote source results, so that no
    // dashboard shows another account's data.
    std::function<void()> clearAccountScopedDashboardCaches;
  };
  explicit GoogleAPI(Deps deps) : deps_(std::move(deps)) {}
  GoogleAPI(const GoogleAPI&) = delete;
  GoogleAPI& operator=(const GoogleAPI&) = delete;

  // Set once the cluster has resolved its services.
  void setServices(GoogleServices s);
  GoogleServices services() const;
  // Before start-up; the vault feature is built after this one.
  void setPermissions(std::function<vault::PermissionsConfig()> current) {
    deps_.currentPermissions = std::move(current);
  }

  // The sign-in service, or ErrGoogleUnavailable; and so for each client.
  Result<std::shared_ptr<googleauth::Service>> googleAuth() const;
  Result<std::shared_ptr<googletasks::Service>> googleTasks() const;
  Result<std::shared_ptr<googlecalendar::Service>> googleCalendar() const;
  Result<std::shared_ptr<googlepeople::Service>> googlePeople() const;
  Result<std::shared_ptr<googledrive::Service>> googleDrive() const;
  Result<std::shared_ptr<googledocs::Service>> googleDocs() const;
  Result<std::shared_ptr<googlesheets::Service>> googleSheets() const;
  Result<std::shared_ptr<googleslides::Service>> googleSlides() const;

  // One field each of a fresh read of the permission settings.
  bool googleWriteAllowed() const;
  bool tasksWriteAllowed() const;
  bool allowExternalShareLinks() const;
  // The gates: nothing when the permission is on, else its message.
  Result<> requireGoogleWrite() const;
  Result<> requireTasksWrite() const;
  Result<> requireExternalShareLinks() const;

  // Connection operations.
  bool GoogleAuthConfigured();
  bool GoogleAuthStatus();
  // Returns when the sign-in finished, failed or timed out.
  Result<> GoogleConnect(const Context& ctx);
  Result<> GoogleDisconnect();
  Result<googleauth::UserInfo> GoogleUserInfo(const Context& ctx);

  // Tag-sync generations of Drive files: 1 for a file's first request in
  // this process, then one more each time; a file never requested is at 0.
  std::uint64_t nextTagSyncGeneration(const std::string& fileId);
  bool isCurrentTagSyncGeneration(const std::string& fileId, std::uint64_t generation);
  // One lock per Drive file around a background tag write.
  vault::keyedMutex& tagSyncFileMu() { return tagSyncFileMu_; }

  // Binds the connection operations.
  void bind(bridge::Registry& google);

 private:
  vault::PermissionsConfig permissions() const;

  Deps deps_;
  // Guards services_; a leaf lock held only to copy or replace it.
  mutable std::mutex servicesMu_;
  GoogleServices services_;
  // Guards tagSyncGen_; a leaf lock held only for a map update or
  // comparison, never across a service call.
  std::mutex tagSyncMu_;
  std::map<std::string, std::uint64_t> tagSyncGen_;
  vault::keyedMutex tagSyncFileMu_;
};

}  // namespace zz::app
