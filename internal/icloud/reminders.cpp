// The reminder operations of the Service: to-dos of a reminder list.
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
  auto written = [&]() -> Result<Reminder> {
    Reminder made = r;
    made.UID = r.UID.empty() ? TRY(randhex::UUIDv4()) : r.UID;
    auto [path, etag] =
        TRY(putObject(ctx, client, objectPath(listPath, made.UID), calendarOf(reminderComponent(made))));
    made.Path = std::move(path);
    made.ETag = std::move(etag);
    return made;
  }();
  if (!written) return written.error().Wrap("failed to create reminder");
  return written;
}

Result<Reminder> Service::CompleteReminder(const Context& ctx, const Reminder& r) const {
  if (r.Path.empty()) return Error("reminder path is required");
  if (auto v = validateETag(r.ETag); !v) return v.error().Wrap("failed to complete reminder");
  auto client = TRY(connectedClient());
  auto cal = getObject(ctx, client, r.Path);
  if (!cal) return cal.error().Wrap("failed to fetch reminder for completion");
  // The UID as received: a reminder is found by what the listing gave.
  ical::Component* vtodo = findComponent(*cal, "VTODO", r.UID, "");
  if (!vtodo) return Errorf("reminder {} not found", printableOnly(r.UID));
  vtodo->set("STATUS", "COMPLETED");
  vtodo->set("COMPLETED", utcText(Instant{std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()), 0}));
  setIntProp(*vtodo, "PERCENT-COMPLETE", 100);
  bumpSequence(*vtodo);
  const std::string url = TRY(resolveURL(r.Path));
  auto etag = putICalObjectIfMatch(ctx, *client.http(), url, ical::Encode(*cal), r.ETag);
  if (!etag) return etag.error().Wrap("failed to complete reminder");
  Reminder out = reminderFromComponent(*vtodo, r.Path);
  out.ETag = std::move(*etag);
  return out;
}

Result<> Service::DeleteReminder(const Context& ctx, const std::string& path) const {
  if (path.empty()) return Error("reminder path is required");
  TRY(requireObjectPath(path));
  auto client = TRY(connectedClient());
  return client.Delete(ctx, path);
}

}  // namespace zz::icloud
