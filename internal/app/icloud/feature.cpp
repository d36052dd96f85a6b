#include "internal/app/icloud/feature.h"

#include "base/fs.h"
#include "base/zoned_time.h"
#include "internal/bridge/bridge.h"
#include "internal/vault/frontmatter.h"
#include "internal/vault/atomic.h"
#include "internal/vault/guards.h"
#include "internal/vault/note_errors.h"
#include "internal/vault/note_targets.h"
#include "internal/vault/permissions.h"
#include "platform/http_client.h"

namespace zz::app {

namespace {

constexpr Sentinel ErrICloudUnavailable{"iCloud integration is unavailable in this session"};

std::string endpoint(const Host& host) {
  if (const TestPeer* peer = host.peers().find("caldav")) return peer->url + "/";
  return icloud::kICloudCalDAVEndpoint;
}

// Why the note's text may not leave for iCloud: a note marked as health
// data, or one the permission settings withhold from outside services.
Result<> refuseWithheldNote(const vault::PermissionsConfig& p, const fs::path& vault, const fs::path& note,
                            std::string_view text) {
  const auto front = vault::ParseFrontMatter(text).frontMatter;
  if (vault::frontMatterHealthSensitive(front)) {
    return Error("note is withheld from iCloud: it carries sensitivity: health front matter");
  }
  if (vault::isNoteExcludedByPermissions(p, vault, note.string(), front)) {
    return Error("note is withheld from iCloud: it is excluded from AI features (Settings → Permissions & Privacy)");
  }
  return {};
}

}  // namespace

ICloudFeature::ICloudFeature(Host& host, const VaultPorts& ports)
    : service_(icloud::NewService(host.secrets(), platform::NewHttpClient(), endpoint(host))),
      deps_{ports.files, ports.permissions} {}

ICloudFeature::ICloudFeature(std::shared_ptr<icloud::Service> service, Deps deps)
    : service_(std::move(service)), deps_(deps) {}

void ICloudFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(*this)
      .bind("ICloudConnect", &ICloudFeature::ICloudConnect)
      .bind("ICloudDisconnect", &ICloudFeature::ICloudDisconnect)
      .bind("ICloudStatus", &ICloudFeature::ICloudStatus)
      .bind("ICloudConnectedAppleID", &ICloudFeature::ICloudConnectedAppleID)
      .bind("ICloudListCalendars", &ICloudFeature::ICloudListCalendars)
      .bind("ICloudListReminderLists", &ICloudFeature::ICloudListReminderLists)
      .bind("ICloudListEvents", &ICloudFeature::ICloudListEvents)
      .bind("ICloudCreateEvent", &ICloudFeature::ICloudCreateEvent)
      .bind("ICloudUpdateEvent", &ICloudFeature::ICloudUpdateEvent)
      .bind("ICloudDeleteEvent", &ICloudFeature::ICloudDeleteEvent)
      .bind("ICloudListReminders", &ICloudFeature::ICloudListReminders)
      .bind("ICloudCreateReminder", &ICloudFeature::ICloudCreateReminder)
      .bind("ICloudCompleteReminder", &ICloudFeature::ICloudCompleteReminder)
      .bind("ICloudDeleteReminder", &ICloudFeature::ICloudDeleteReminder)
      .bind("SyncHubSyncICloudCalDAVReminders", &ICloudFeature::SyncHubSyncICloudCalDAVReminders);
}

Result<> ICloudFeature::writeAllowed() const {
  // Unreadable settings read as every switch off.
  if (!deps_.permissions || !deps_.permissions->currentPermissions().icloudWriteAllowed) {
    return vault::ErrICloudWriteOff;
  }
  if (!service_) return ErrICloudUnavailable;
  return {};
}

Result<> ICloudFeature::ICloudConnect(const Context& ctx, std::string appleID, std::string appPassword) {
  if (!service_) return ErrICloudUnavailable;
  return service_->Connect(ctx, appleID, appPassword);
}

Result<> ICloudFeature::ICloudDisconnect() {
  if (!service_) return ErrICloudUnavailable;
  return service_->Disconnect();
}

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

Result<std::vector<icloud::Event>> ICloudFeature::ICloudListEvents(const Context& ctx, std::string calendarPath,
                                                                   std::string start, std::string end) {
  if (!service_) return ErrICloudUnavailable;
  auto from = base::ParseZonedOrZero(start);
  if (!from) return from.error().Wrap("invalid start time");
  auto to = base::ParseZonedOrZero(end);
  if (!to) return to.error().Wrap("invalid end time");
  return service_->ListEvents(ctx, calendarPath, *from, *to);
}

Result<icloud::Event> ICloudFeature::ICloudCreateEvent(const Context& ctx, std::string calendarPath,
                                                       icloud::Event event) {
  TRY(writeAllowed());
  return service_->CreateEvent(ctx, calendarPath, event);
}

Result<icloud::Event> ICloudFeature::ICloudUpdateEvent(const Context& ctx, icloud::Event event) {
  TRY(writeAllowed());
  return service_->UpdateEvent(ctx, event);
}

Result<> ICloudFeature::ICloudDeleteEvent(const Context& ctx, std::string objectPath) {
  TRY(writeAllowed());
  return service_->DeleteEvent(ctx, objectPath);
}

Result<std::vector<icloud::Reminder>> ICloudFeature::ICloudListReminders(const Context& ctx, std::string listPath) {
  if (!service_) return ErrICloudUnavailable;
  return service_->ListReminders(ctx, listPath);
}

Result<icloud::Reminder> ICloudFeature::ICloudCreateReminder(const Context& ctx, std::string listPath,
                                                             icloud::Reminder reminder) {
  TRY(writeAllowed());
  return service_->CreateReminder(ctx, listPath, reminder);
}

Result<icloud::Reminder> ICloudFeature::ICloudCompleteReminder(const Context& ctx, icloud::Reminder reminder) {
  TRY(writeAllowed());
  return service_->CompleteReminder(ctx, reminder);
}

Result<> ICloudFeature::ICloudDeleteReminder(const Context& ctx, std::string objectPath) {
  TRY(writeAllowed());
  return service_->DeleteReminder(ctx, objectPath);
}

Result<icloud::ReminderSyncResult> ICloudFeature::SyncHubSyncICloudCalDAVReminders(
    const Context& ctx, icloud::CalDAVRemindersSyncRequest request) {
  TRY(writeAllowed());
  const fs::path vault = deps_.files ? deps_.files->VaultPath() : fs::path();
  if (vault.empty()) return vault::ErrNoVaultOpen;
  const fs::path note = TRY(vault::validateUnencryptedVaultNoteTarget(vault, request.NoteRelPath));
  // Nothing of a withheld note reaches iCloud, not even the list's name.
  auto existing = TRY(vault::readOptionalPlainNote(*deps_.files, note));
  if (existing) {
    auto perms = deps_.permissions->PermissionsGet();
    if (!perms) return Error("note is withheld from iCloud: the permission settings cannot be read");
    TRY(refuseWithheldNote(*perms, vault, note, *existing));
  }
  const fs::path snapshot = TRY(vault::EnsureMetaDir(vault)) / icloud::caldavSnapshotFileName(request.ListNameOrPath);
  auto read = [&]() -> Result<std::optional<std::string>> { return vault::readOptionalPlainNote(*deps_.files, note); };
  auto write = [&](const std::string& text) -> Result<> {
    const fs::path target = TRY(vault::requireDestructiveTarget(vault, note));
    TRY(base::mkdirAll(target.parent_path(), 0755));
    return deps_.files->WriteFile(target, text);
  };
  return reminderSync_.SyncCalDAVListWithChecklistNote(ctx, service_.get(), request.ListNameOrPath, snapshot, read,
                                                       write);
}

}  // namespace zz::app
