#pragma once
// The iCloud CalDAV account in the application: the one CalDAV Service of
// the process, the operations that pass the UI's calls to it behind the
// user's iCloud write permission, and the pass that keeps a reminder list
// in step with a checklist note of the vault. A test build sends the
// service to the "caldav" test peer instead of iCloud.

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/vault/ports.h"
#include "internal/icloud/reminders_sync.h"
#include "internal/icloud/service.h"

namespace zz::app {

class ICloudFeature final : public Feature {
 public:
  // What the operations need of the vault: the file service for the
  // checklist note, the permission settings for the write gate and the
  // privacy rules. Absent: no vault, and every write refused.
  struct Deps {
    vault::FileService* files = nullptr;
    vault::PermissionsService* permissions = nullptr;
  };
  // The Service on iCloud's endpoint, or on the host's "caldav" peer.
  ICloudFeature(Host& host, const VaultPorts& ports);
  // A given Service (null: none in this session).
  ICloudFeature(std::shared_ptr<icloud::Service> service, Deps deps);

  void Bind(bridge::Registry& app, bridge::Registry& google) override;

  Result<> ICloudConnect(const Context& ctx, std::string appleID, std::string appPassword);
  Result<> ICloudDisconnect();
  bool ICloudStatus();
  std::string ICloudConnectedAppleID();
  Result<std::vector<icloud::Calendar>> ICloudListCalendars(const Context& ctx);
  Result<std::vector<icloud::Calendar>> ICloudListReminderLists(const Context& ctx);

  // start and end are RFC 3339 texts.
  Result<std::vector<icloud::Event>> ICloudListEvents(const Context& ctx, std::string calendarPath,
                                                      std::string start, std::string end);
  Result<icloud::Event> ICloudCreateEvent(const Context& ctx, std::string calendarPath, icloud::Event event);
  Result<icloud::Event> ICloudUpdateEvent(const Context& ctx, icloud::Event event);
  Result<> ICloudDeleteEvent(const Context& ctx, std::string objectPath);
  Result<std::vector<icloud::Reminder>> ICloudListReminders(const Context& ctx, std::string listPath);
  Result<icloud::Reminder> ICloudCreateReminder(const Context& ctx, std::string listPath, icloud::Reminder reminder);
  Result<icloud::Reminder> ICloudCompleteReminder(const Context& ctx, icloud::Reminder reminder);
  Result<> ICloudDeleteReminder(const Context& ctx, std::string objectPath);

  Result<icloud::ReminderSyncResult> SyncHubSyncICloudCalDAVReminders(const Context& ctx,
                                                                      icloud::CalDAVRemindersSyncRequest request);

 private:
  // ErrICloudWriteOff unless the settings, read afresh, allow iCloud
  // writes; then "unavailable" without a service.
  Result<> writeAllowed() const;

  std::shared_ptr<icloud::Service> service_;
  Deps deps_;
  icloud::CalDAVReminderSync reminderSync_;
};

}  // namespace zz::app
