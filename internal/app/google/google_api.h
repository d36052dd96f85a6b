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
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/app/google/services.h"
#include "internal/app/host/host.h"
#include "internal/vault/keyed_mutex.h"
#include "internal/vault/permissions.h"

namespace zz::bridge {
class Registry;
}

namespace zz::app {

// The clients the cluster resolved; a member left empty is unavailable.
struct GoogleClients {
  std::shared_ptr<googleauth::Service> auth;
  std::shared_ptr<googletasks::Service> tasks;
  std::shared_ptr<googlecalendar::Service> calendar;
  std::shared_ptr<googledrive::Service> drive;
  std::shared_ptr<googledocs::Service> docs;
  std::shared_ptr<googlepeople::Service> people;
  std::shared_ptr<googlemeet::Service> meet;
  std::shared_ptr<googlesheets::Service> sheets;
  std::shared_ptr<googleslides::Service> slides;
};

// Google's own endpoints, or in a test build every root under the loopback
// fake of the "google" test peer. A peer that is no plain-HTTP loopback base
// is logged and leaves every address empty, so nothing reaches Google.
googlehttp::Endpoints googleEndpoints(const Host& host);

class GoogleAPI final : public GoogleServices {
 public:
  struct Deps {
    // The permission settings as they are now (read anew on every call);
    // empty: the defaults, every write allowed.
    std::function<vault::PermissionsConfig()> currentPermissions;
    // Where the clients send their requests; none: Google's own.
    std::optional<googlehttp::Endpoints> endpoints{};
  };
  explicit GoogleAPI(Deps deps)
      : deps_(std::move(deps)), endpoints_(deps_.endpoints ? *deps_.endpoints : googlehttp::Endpoints::Google()) {}
  GoogleAPI(const GoogleAPI&) = delete;
  GoogleAPI& operator=(const GoogleAPI&) = delete;

  // Set once the cluster has resolved its clients.
  void setServices(GoogleClients s);
  GoogleClients clients() const;

  // GoogleServices
  std::shared_ptr<googleauth::Service> auth() const override { return clients().auth; }
  std::shared_ptr<googletasks::Service> tasks() const override { return clients().tasks; }
  std::shared_ptr<googlecalendar::Service> calendar() const override { return clients().calendar; }
  std::shared_ptr<googledrive::Service> drive() const override { return clients().drive; }
  std::shared_ptr<googledocs::Service> docs() const override { return clients().docs; }
  std::shared_ptr<googlepeople::Service> people() const override { return clients().people; }
  std::shared_ptr<googlemeet::Service> meet() const override { return clients().meet; }
  std::shared_ptr<googlesheets::Service> sheets() const override { return clients().sheets; }
  std::shared_ptr<googleslides::Service> slides() const override { return clients().slides; }
  const googlehttp::Endpoints& endpoints() const override { return endpoints_; }
  void onAccountChange(std::function<void()> fn) override;

  // One field each of a fresh read of the permission settings.
  bool googleWriteAllowed() const;
  bool tasksWriteAllowed() const;
  bool allowExternalShareLinks() const;
  // The gates: nothing when the permission is on, else its message.
  Result<> requireGoogleWrite() const override;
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
  // Runs the account-change listeners.
  void accountChanging();

  Deps deps_;
  const googlehttp::Endpoints endpoints_;
  // Added before start-up, read by sign-ins and sign-outs.
  std::vector<std::function<void()>> accountChange_;
  // Guards services_; a leaf lock held only to copy or replace it.
  mutable std::mutex servicesMu_;
  GoogleClients services_;
  // Guards tagSyncGen_; a leaf lock held only for a map update or
  // comparison, never across a service call.
  std::mutex tagSyncMu_;
  std::map<std::string, std::uint64_t> tagSyncGen_;
  vault::keyedMutex tagSyncFileMu_;
};

}  // namespace zz::app
