// The reminder operations of the Service: to-dos of a reminder list.
#include <functional>

#include "base/text.h"
#include "internal/icloud/etag.h"
#include "internal/icloud/events.h"
#include "internal/icloud/recurrence.h"
#include "internal/icloud/service.h"
#include "internal/randhex/randhex.h"

namespace zz::icloud {

Result<std::vector<Reminder>> Service::ListReminders(const Context& ctx, const std::string& listPath) const {
  auto client = TRY(connectedClient());
  auto objects = queryObjects(ctx, client, listPath, "VTODO");
  if (!objects) return objects.error().Wrap("failed to query reminders");
  return remindersOf(*objects);
}

// Flattens the objects into one list, skipping those without a calendar. To-dos from the same
// object share its path and ETag.
std::vector<Reminder> remindersOf(const std::vector<QueriedObject>& objects) {
  std::vector<Reminder> out;
  out.reserve(objects.size());
  for (const auto& o : objects) {
    if (!o.calendar) continue;
    for (const auto& child : o.calendar->children) {
      if (child.name != "VTODO") continue;
      Reminder r = reminderFromComponent(child, o.path);
      r.ETag = o.etag;
      out.push_back(std::move(r));
    }
  }
  return out;
}

Result<Reminder> Service::CreateReminder(const Context& ctx, const std::string& listPath, const Reminder& r) const {
  auto client = TRY(connectedClient());
  // Run at once as a lambda so that each TRY inside returns here rather than from the method, and
  // every failure below gets the same prefix.
  auto written = [&]() -> Result<Reminder> {
    Reminder made = r;
    // Settled before the write, since both the object's path and its UID property are made from
    // it.
    made.UID = r.UID.empty() ? TRY(randhex::UUIDv4()) : r.UID;
    auto [path, etag] =
        TRY(putObject(ctx, client, objectPath(listPath, made.UID), calendarOf(reminderComponent(made))));
    // The path is taken from the write's result, not from the one asked for.
    made.Path = std::move(path);
    made.ETag = std::move(etag);
    return made;
  }();
  if (!written) return written.error().Wrap("failed to create reminder");
  return written;
}

namespace {

// Fetches the reminder's object, patches its VTODO (found by the UID as
// received, the master) and writes the object back conditional on the
// reminder's ETag. what names the operation in errors.
Result<Reminder> patchReminder(const Context& ctx, const Service& svc, const Reminder& r, std::string_view what,
                               std::string_view fetching, const std::function<void(ical::Component&)>& patch) {
  if (r.Path.empty()) return Error("reminder path is required");
  // The path and ETag are checked before the first request, so a reminder that cannot be written
  // back costs no fetch.
  if (auto v = validateETag(r.ETag); !v) return v.error().Wrap(std::string(what));
  auto client = TRY(svc.connectedClient());
  auto cal = getObject(ctx, client, r.Path);
  if (!cal) return cal.error().Wrap(std::string(fetching));
  // Points into cal, so the patch changes the very tree that is encoded below; the rest of the
  // object goes back as it was read.
  ical::Component* vtodo = findComponent(*cal, "VTODO", r.UID, "");
  if (!vtodo) return Errorf("reminder {} not found", printableOnly(r.UID));
  patch(*vtodo);
  const std::string url = TRY(svc.resolveURL(r.Path));
  auto etag = putICalObjectIfMatch(ctx, *client.http(), url, ical::Encode(*cal), r.ETag);
  if (!etag) return etag.error().Wrap(std::string(what));
  // Built from the patched component without a second fetch. It carries the ETag the write
  // returned, as the one in r belongs to the replaced version.
  Reminder out = reminderFromComponent(*vtodo, r.Path);
  out.ETag = std::move(*etag);
  return out;
}

}  // namespace

Result<Reminder> Service::CompleteReminder(const Context& ctx, const Reminder& r) const {
  return patchReminder(ctx, *this, r, "failed to complete reminder", "failed to fetch reminder for completion",
                       [](ical::Component& vtodo) {
                         vtodo.set("STATUS", "COMPLETED");
                         // RFC 5545 requires COMPLETED in UTC, hence the zero offset; the form has
                         // whole seconds only.
                         vtodo.set("COMPLETED", utcText(Instant{
                                                    std::chrono::floor<std::chrono::seconds>(
                                                        std::chrono::system_clock::now()),
                                                    0}));
                         // Unlike set, this keeps the parameters the property already has.
                         setIntProp(vtodo, "PERCENT-COMPLETE", 100);
                         bumpSequence(vtodo);
                       });
}

Result<Reminder> Service::ReopenReminder(const Context& ctx, const Reminder& r) const {
  return patchReminder(ctx, *this, r, "failed to reopen reminder", "failed to fetch reminder for reopening",
                       [](ical::Component& vtodo) {
                         vtodo.set("STATUS", "NEEDS-ACTION");
                         // A reopened to-do must not keep its completion time, so the property
                         // goes rather than being emptied.
                         vtodo.remove("COMPLETED");
                         setIntProp(vtodo, "PERCENT-COMPLETE", 0);
                         bumpSequence(vtodo);
                       });
}

Result<> Service::DeleteReminder(const Context& ctx, const std::string& path) const {
  if (path.empty()) return Error("reminder path is required");
  // Deleting a collection over WebDAV removes everything in it, so a path that names the list
  // itself is refused before any request.
  TRY(requireObjectPath(path));
  auto client = TRY(connectedClient());
  return client.Delete(ctx, path);
}

}  // namespace zz::icloud
