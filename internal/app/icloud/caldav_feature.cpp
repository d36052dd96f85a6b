/*
 * Passes the UI's calendar and reminder calls on to the shared icloud::Service and runs the sync
 * between a reminder list and a vault note. The two listing calls need only a service, while the
 * calls that change something go through writeAllowed first. The sync then makes its own checks
 * before iCloud is contacted: an open vault, a valid note path and a note that is not withheld.
 * Last, it hands the sync engine a snapshot path and two callbacks, which keep the note's reads
 * and writes within the vault's own functions.
 */
#include "internal/app/icloud/caldav_feature.h"

#include "base/fs.h"
#include "base/zoned_time.h"
#include "internal/app/icloud/feature.h"
#include "internal/bridge/bridge.h"
#include "internal/vault/frontmatter.h"
#include "internal/vault/atomic.h"
#include "internal/vault/guards.h"
#include "internal/vault/note_errors.h"
#include "internal/vault/note_target.h"
#include "internal/vault/permissions.h"

namespace zz::app {

namespace {

// Why the note's text may not leave for iCloud: a note marked as health
// data, or one the permission settings withhold from outside services.
Result<> refuseWithheldNote(const vault::PermissionsConfig& p, const fs::path& vault, const fs::path& note,
                            std::string_view text) {
  const auto front = vault::ParseFrontMatter(text).frontMatter;
  // Tested without looking at p, so no permission setting can lift the health mark.
  if (vault::frontMatterHealthSensitive(front)) {
    return Error("note is withheld from iCloud: it carries sensitivity: health front matter");
  }
  if (vault::isNoteExcludedByPermissions(p, vault, note.string(), front)) {
    return Error("note is withheld from iCloud: it is excluded from AI features (Settings → Permissions & Privacy)");
  }
  return {};
}

}  // namespace

ICloudCalDAVFeature::ICloudCalDAVFeature(std::shared_ptr<icloud::Service> service, const VaultPorts& ports)
    : ICloudCalDAVFeature(std::move(service), Deps{ports.files, ports.permissions}) {}

// The file and permission services are held as raw pointers and must outlive this feature; the
// iCloud service is shared.
ICloudCalDAVFeature::ICloudCalDAVFeature(std::shared_ptr<icloud::Service> service, Deps deps)
    : service_(std::move(service)), deps_(deps) {}

// Registers on the application's registry only. The bound names are separate strings, so renaming
// a method does not rename its operation.
void ICloudCalDAVFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(*this)
      .bind("ICloudListEvents", &ICloudCalDAVFeature::ICloudListEvents)
      .bind("ICloudCreateEvent", &ICloudCalDAVFeature::ICloudCreateEvent)
      .bind("ICloudUpdateEvent", &ICloudCalDAVFeature::ICloudUpdateEvent)
      .bind("ICloudDeleteEvent", &ICloudCalDAVFeature::ICloudDeleteEvent)
      .bind("ICloudListReminders", &ICloudCalDAVFeature::ICloudListReminders)
      .bind("ICloudCreateReminder", &ICloudCalDAVFeature::ICloudCreateReminder)
      .bind("ICloudCompleteReminder", &ICloudCalDAVFeature::ICloudCompleteReminder)
      .bind("ICloudDeleteReminder", &ICloudCalDAVFeature::ICloudDeleteReminder)
      .bind("SyncHubSyncICloudCalDAVReminders", &ICloudCalDAVFeature::SyncHubSyncICloudCalDAVReminders);
}

Result<> ICloudCalDAVFeature::writeAllowed() const {
  // Unreadable settings read as every switch off.
  if (!deps_.permissions || !deps_.permissions->currentPermissions().icloudWriteAllowed) {
    return vault::ErrICloudWriteOff;
  }
  // Tested after the permission, so with both missing the caller is told that writing is off.
  // Success means service_ is set, which is why the write operations use it without a check of
  // their own.
  if (!service_) return ErrICloudUnavailable;
  return {};
}

Result<std::vector<icloud::Event>> ICloudCalDAVFeature::ICloudListEvents(const Context& ctx, std::string calendarPath,
                                                                   std::string start, std::string end) {
  if (!service_) return ErrICloudUnavailable;
  // Both times are parsed before the service is called, so a date without a time, such as
  // 2024-05-01, ends here and sends nothing. The prefix tells the caller which argument was wrong.
  auto from = base::ParseZonedOrZero(start);
  if (!from) return from.error().Wrap("invalid start time");
  auto to = base::ParseZonedOrZero(end);
  if (!to) return to.error().Wrap("invalid end time");
  return service_->ListEvents(ctx, calendarPath, *from, *to);
}

Result<icloud::Event> ICloudCalDAVFeature::ICloudCreateEvent(const Context& ctx, std::string calendarPath,
                                                       icloud::Event event) {
  TRY(writeAllowed());
  return service_->CreateEvent(ctx, calendarPath, event);
}

Result<icloud::Event> ICloudCalDAVFeature::ICloudUpdateEvent(const Context& ctx, icloud::Event event) {
  TRY(writeAllowed());
  return service_->UpdateEvent(ctx, event);
}

Result<> ICloudCalDAVFeature::ICloudDeleteEvent(const Context& ctx, std::string objectPath) {
  TRY(writeAllowed());
  return service_->DeleteEvent(ctx, objectPath);
}

Result<std::vector<icloud::Reminder>> ICloudCalDAVFeature::ICloudListReminders(const Context& ctx, std::string listPath) {
  if (!service_) return ErrICloudUnavailable;
  return service_->ListReminders(ctx, listPath);
}

Result<icloud::Reminder> ICloudCalDAVFeature::ICloudCreateReminder(const Context& ctx, std::string listPath,
                                                             icloud::Reminder reminder) {
  TRY(writeAllowed());
  return service_->CreateReminder(ctx, listPath, reminder);
}

Result<icloud::Reminder> ICloudCalDAVFeature::ICloudCompleteReminder(const Context& ctx, icloud::Reminder reminder) {
  TRY(writeAllowed());
  return service_->CompleteReminder(ctx, reminder);
}

Result<> ICloudCalDAVFeature::ICloudDeleteReminder(const Context& ctx, std::string objectPath) {
  TRY(writeAllowed());
  return service_->DeleteReminder(ctx, objectPath);
}

Result<icloud::ReminderSyncResult> ICloudCalDAVFeature::SyncHubSyncICloudCalDAVReminders(
    const Context& ctx, icloud::CalDAVRemindersSyncRequest request) {
  TRY(writeAllowed());
  // Without a file service the path stays empty and the next line returns, so the code below can
  // dereference deps_.files.
  const fs::path vault = deps_.files ? deps_.files->VaultPath() : fs::path();
  if (vault.empty()) return vault::ErrNoVaultOpen;
  // The request names the note relative to the vault; a path such as ../x.md is refused here.
  const fs::path note = TRY(vault::validateUnencryptedVaultNoteTarget(vault, request.NoteRelPath));
  // Nothing of a withheld note reaches iCloud, not even the list's name.
  auto existing = TRY(vault::readPlainNoteIfExists(*deps_.files, note));
  // A note that does not exist yet has no text to withhold, and the sync may create it.
  if (existing) {
    // Here a failed read is an error rather than a set of defaults: with the exclusions unknown,
    // the note stays back. The pointer is set, since writeAllowed has passed.
    auto perms = deps_.permissions->PermissionsGet();
    if (!perms) return Error("note is withheld from iCloud: the permission settings cannot be read");
    TRY(refuseWithheldNote(*perms, vault, note, *existing));
  }
  // The snapshot's name comes from the list text in the request: Groceries gives
  // icloud-caldav-reminders-groceries.json in the vault's .zedizedu folder.
  const fs::path snapshot = TRY(vault::EnsureMetaDir(vault)) / icloud::caldavSnapshotFileName(request.ListNameOrPath);
  // Both callbacks capture locals by reference, so they may run only during the sync call below.
  auto read = [&]() -> Result<std::optional<std::string>> { return vault::readPlainNoteIfExists(*deps_.files, note); };
  auto write = [&](const std::string& text) -> Result<> {
    // The target is checked again at each write, before any folder is made, so a refused target
    // leaves no new directories. For Lists/Groceries.md the next step creates Lists when it is
    // absent.
    const fs::path target = TRY(vault::requireDestructiveTarget(vault, note));
    TRY(base::mkdirAll(target.parent_path(), 0755));
    return deps_.files->WriteFile(target, text);
  };
  return reminderSync_.SyncCalDAVListWithChecklistNote(ctx, service_.get(), request.ListNameOrPath, snapshot, read,
                                                       write);
}

}  // namespace zz::app
