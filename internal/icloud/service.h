#pragma once
// The iCloud CalDAV account: connecting an Apple ID with an app-specific
// password, and discovering its calendars and reminder lists. The Service
// holds no connection state and no cache: "connected" means the credential
// store yields credentials, and every operation loads them afresh and builds
// its own clients, so one Service is shared by every caller without a lock.

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/icloud/credentials.h"
#include "internal/icloud/records.h"
#include "internal/icloud/webdav.h"
#include "platform/http_client.h"
#include "platform/secret_store.h"

namespace zz::icloud {

// iCloud's CalDAV endpoint.
inline constexpr char kICloudCalDAVEndpoint[] = "https://caldav.icloud.com/";

class Service final : public ReminderListBackend {
 public:
  // baseURL is the endpoint's root: iCloud's, or a loopback test peer. http
  // sends every request (each with a 30 s time-out).
  Service(std::shared_ptr<CredentialStore> store, std::string baseURL, std::shared_ptr<platform::HttpClient> http);

  // Proves the credentials with one request, then stores them.
  Result<> Connect(const Context& ctx, const std::string& appleID, const std::string& appPassword) const;
  bool Connected() const;
  // Empty when nothing readable is stored.
  std::string ConnectedAppleID() const;
  Result<> Disconnect() const;
  // Collections that hold events ("VEVENT"), and those that hold to-dos
  // ("VTODO"); a calendar collection that declares no components is in both.
  Result<std::vector<Calendar>> ListCalendars(const Context& ctx) const;
  Result<std::vector<Calendar>> ListReminderLists(const Context& ctx) const override;

  // Events of the calendar with an instance overlapping [start, end): one
  // per VEVENT, a recurring series as its master and its overrides, all
  // with the object's path and ETag.
  Result<std::vector<Event>> ListEvents(const Context& ctx, const std::string& calendarPath, const Instant& start,
                                        const Instant& end) const;
  // Writes a new object named after the UID (a new one when empty);
  // unconditional.
  Result<Event> CreateEvent(const Context& ctx, const std::string& calendarPath, const Event& e) const;
  // Patches the VEVENT of the event's UID and recurrence id in its object,
  // written back only while the server still holds the event's ETag.
  Result<Event> UpdateEvent(const Context& ctx, const Event& e) const;
  // Deletes the object (a whole series); unconditional.
  Result<> DeleteEvent(const Context& ctx, const std::string& path) const;

  // Every VTODO of the list, completed ones included.
  Result<std::vector<Reminder>> ListReminders(const Context& ctx, const std::string& listPath) const override;
  Result<Reminder> CreateReminder(const Context& ctx, const std::string& listPath, const Reminder& r) const override;
  // Marks the reminder completed, conditional on its ETag; the result is
  // read from the patched object and carries the new ETag.
  Result<Reminder> CompleteReminder(const Context& ctx, const Reminder& r) const override;
  Result<> DeleteReminder(const Context& ctx, const std::string& path) const override;
  // Opens a completed reminder again in place, conditional on its ETag:
  // STATUS NEEDS-ACTION, COMPLETED removed, PERCENT-COMPLETE 0, SEQUENCE
  // bumped; alarms and everything else stay.
  Result<Reminder> ReopenReminder(const Context& ctx, const Reminder& r) const override;

  // For the event and reminder operations.
  // A CalDAV client whose requests carry Basic authorization for these
  // credentials.
  Result<DavClient> caldavClient(const std::string& appleID, const std::string& password) const;
  // The same for the stored credentials; "no iCloud account connected: ..."
  // when none load.
  Result<DavClient> connectedClient() const;
  // The absolute URL of a decoded path on the endpoint: always the
  // endpoint's scheme and host, whatever the path holds.
  Result<std::string> resolveURL(std::string_view path) const;
  Result<std::string> calendarHomeSet(const Context& ctx, const DavClient& client) const;
  Result<std::vector<Calendar>> listCollections(const Context& ctx, std::string_view component) const;

 private:
  std::shared_ptr<CredentialStore> store_;
  std::string baseURL_;
  std::shared_ptr<platform::HttpClient> http_;
};

// The product's Service: the credentials in secrets, the given endpoint
// (iCloud's unless a test points it at a loopback peer).
std::shared_ptr<Service> NewService(std::shared_ptr<platform::SecretStore> secrets,
                                    std::shared_ptr<platform::HttpClient> http,
                                    std::string baseURL = kICloudCalDAVEndpoint);

}  // namespace zz::icloud
