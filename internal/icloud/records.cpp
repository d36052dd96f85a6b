/*
 * Turns calendars, events and reminders into JSON, and events and reminders back, through the
 * to_json and from_json overloads that nlohmann::json finds by argument type. Reading first resets
 * the record, so a key that is absent leaves the default and nothing of an earlier value survives.
 * Times go through instantAt, which reports bad text by throwing.
 */
#include "internal/icloud/records.h"

namespace zz::icloud {

namespace {

// A missing or null key gives the zero Instant. from_json has no result to carry an error, so
// unreadable text throws, with the key in front of the message.
Instant instantAt(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return {};
  auto t = base::ParseZonedOrZero(it->get<std::string>());
  if (!t) throw nlohmann::json::other_error::create(501, fmt::format("{}: {}", key, t.error().Message()), &j);
  return *t;
}

}  // namespace

void to_json(Json& j, const Calendar& c) { j = Json{{"path", c.Path}, {"name", c.Name}}; }

void to_json(Json& j, const Event& e) {
  j = Json{{"path", e.Path}, {"uid", e.UID}, {"summary", e.Summary}};
  base::SetIfNotEmpty(j, "description", e.Description);
  base::SetIfNotEmpty(j, "location", e.Location);
  j["start"] = base::FormatZonedOrZero(e.Start);
  j["end"] = base::FormatZonedOrZero(e.End);
  if (e.AllDay) j["allDay"] = true;
  base::SetIfNotEmpty(j, "etag", e.ETag);
  base::SetIfNotEmpty(j, "recurrenceId", e.RecurrenceID);
}

void from_json(const Json& j, Event& e) {
  e = Event{};
  base::ReadIfPresent(j, "path", e.Path);
  base::ReadIfPresent(j, "uid", e.UID);
  base::ReadIfPresent(j, "summary", e.Summary);
  base::ReadIfPresent(j, "description", e.Description);
  base::ReadIfPresent(j, "location", e.Location);
  e.Start = instantAt(j, "start");
  e.End = instantAt(j, "end");
  base::ReadIfPresent(j, "allDay", e.AllDay);
  base::ReadIfPresent(j, "etag", e.ETag);
  base::ReadIfPresent(j, "recurrenceId", e.RecurrenceID);
}

void to_json(Json& j, const Reminder& r) {
  j = Json{{"path", r.Path}, {"uid", r.UID}, {"title", r.Title}};
  base::SetIfNotEmpty(j, "notes", r.Notes);
  if (r.Due) j["due"] = base::FormatZonedOrZero(*r.Due);
  j["completed"] = r.Completed;
  base::SetIfNotEmpty(j, "etag", r.ETag);
}

void from_json(const Json& j, Reminder& r) {
  r = Reminder{};
  base::ReadIfPresent(j, "path", r.Path);
  base::ReadIfPresent(j, "uid", r.UID);
  base::ReadIfPresent(j, "title", r.Title);
  base::ReadIfPresent(j, "notes", r.Notes);
  // Checked here because instantAt returns a zero Instant for a missing key, which would make Due
  // look set.
  if (j.contains("due") && !j["due"].is_null()) r.Due = instantAt(j, "due");
  base::ReadIfPresent(j, "completed", r.Completed);
  base::ReadIfPresent(j, "etag", r.ETag);
}

}  // namespace zz::icloud
