#pragma once
// The iCloud CalDAV events and reminders in the application: the operations
// that pass the UI's calls to the account's CalDAV Service behind the user's
// iCloud write permission, and the pass that keeps a reminder list in step
// with a checklist note of the vault.

#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/app/host/feature.h"
#include "internal/app/vault/ports.h"
#include "internal/icloud/reminders_sync.h"
#include "internal/icloud/service.h"

namespace zz::app {

class ICloudCalDAVFeature final : public Feature {
 public:
  // What the operations need of the vault: the file service for the
  // checklist note, the permission settings for the write gate and the
  // privacy rules. Absent: no vault, and every write refused.
  struct Deps {
    vault::FileService* files = nullptr;
    vault::PermissionsService* permissions = nullptr;
  };
  // The account's Service (null: none in this session).
  ICloudCalDAVFeature(std::shared_ptr<icloud::Service> service, const VaultPorts& ports);
  ICloudCalDAVFeature(std::shared_ptr<icloud::Service> service, Deps deps);

  void Bind(bridge::Registry& app, bridge::Registry& google) override;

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
