/*
 * Translates between iCalendar components and the Event and Reminder structs, and builds the event
 * calls of Service on that. Listing goes from queryObjects through objectsOf to
 * eventFromComponent; creating goes from eventComponent through calendarOf to putObject. Updating
 * fetches the whole object, patches one component in place and writes everything back under the
 * caller's ETag, so an event has to carry the ETag of an earlier read or write before it can be
 * updated.
 */
#include "internal/icloud/events.h"

#include "base/text.h"
#include "base/url.h"
#include "base/url_escape.h"
#include "internal/icloud/etag.h"
#include "internal/icloud/recurrence.h"
#include "internal/icloud/service.h"
#include "internal/randhex/randhex.h"

namespace zz::icloud {

namespace {

using namespace std::chrono;

constexpr char kProdID[] = "-//Zarovarazuvu//EN";

Instant now() { return Instant{floor<seconds>(system_clock::now()), 0}; }

// DTSTART or DTEND as a date (VALUE=DATE) or a UTC date-time.
void setTime(ical::Component& c, std::string_view name, const Instant& t, bool allDay) {
  // VALUE=DATE has to be stated, because DTSTART and DTEND default to a date-time.
  if (allDay) {
    c.set(name, dateText(t), {ical::Param{"VALUE", {"DATE"}}});
  } else {
    c.set(name, utcText(t));
  }
}

Result<std::string> newUID(const std::string& given) {
  if (!given.empty()) return given;
  return randhex::UUIDv4();
}

}  // namespace

// The end comes from the first source present: DTEND, then start plus DURATION, then a default.
// With neither property, an all-day event on 1 May ends on 2 May, as the end is exclusive, and a
// timed event ends at its start. An unreadable DTEND or DURATION gives an empty Instant, not the
// default.
Event eventFromComponent(const ical::Component& c, const std::string& path) {
  Event e;
  e.Path = path;
  e.UID = c.text("UID");
  e.Summary = c.text("SUMMARY");
  e.Description = c.text("DESCRIPTION");
  e.Location = c.text("LOCATION");
  const ical::Property* start = c.prop("DTSTART");
  std::optional<Instant> s = start ? readTime(*start) : std::nullopt;
  e.Start = s.value_or(Instant{});
  e.AllDay = start && isDateValue(*start);
  if (const ical::Property* end = c.prop("DTEND")) {
    e.End = readTime(*end).value_or(Instant{});
  } else if (!s) {
    e.End = Instant{};
  } else if (const ical::Property* dur = c.prop("DURATION")) {
    auto d = ical::ParseDuration(dur->value);
    e.End = d ? Instant{s->time + *d, s->offsetSeconds} : Instant{};
  } else if (e.AllDay) {
    e.End = Instant{s->time + hours(24), s->offsetSeconds};
  } else {
    e.End = *s;
  }
  e.RecurrenceID = recurrenceKeyOf(c);
  return e;
}

ical::Component eventComponent(const Event& e) {
  ical::Component c;
  c.name = "VEVENT";
  c.setText("UID", e.UID);
  c.set("DTSTAMP", utcText(now()));
  setTime(c, "DTSTART", e.Start, e.AllDay);
  setTime(c, "DTEND", e.End, e.AllDay);
  c.setText("SUMMARY", e.Summary);
  if (!e.Description.empty()) c.setText("DESCRIPTION", e.Description);
  if (!e.Location.empty()) c.setText("LOCATION", e.Location);
  return c;
}

// Edits the component in place, so properties not named here, such as RRULE, stay as they were. An
// empty Description or Location removes the property, which means e must hold the full wanted
// state and not just the changed fields.
void applyEventPatch(ical::Component& c, const Event& e) {
  c.setText("SUMMARY", e.Summary);
  if (e.Description.empty()) {
    c.remove("DESCRIPTION");
  } else {
    c.setText("DESCRIPTION", e.Description);
  }
  if (e.Location.empty()) {
    c.remove("LOCATION");
  } else {
    c.setText("LOCATION", e.Location);
  }
  setTime(c, "DTSTART", e.Start, e.AllDay);
  setTime(c, "DTEND", e.End, e.AllDay);
  // iCalendar forbids DTEND and DURATION in one VEVENT, and DTEND has just been set.
  c.remove("DURATION");
  c.set("DTSTAMP", utcText(now()));
  bumpSequence(c);
}

Reminder reminderFromComponent(const ical::Component& c, const std::string& path) {
  Reminder r;
  r.Path = path;
  r.UID = c.text("UID");
  r.Title = c.text("SUMMARY");
  r.Notes = c.text("DESCRIPTION");
  r.Completed = c.text("STATUS") == "COMPLETED";
  if (const ical::Property* due = c.prop("DUE")) r.Due = readTime(*due);
  return r;
}

ical::Component reminderComponent(const Reminder& r) {
  ical::Component c;
  c.name = "VTODO";
  c.setText("UID", r.UID);
  // One stamp, so that DTSTAMP and COMPLETED of a finished reminder agree.
  const std::string stamp = utcText(now());
  c.set("DTSTAMP", stamp);
  c.setText("SUMMARY", r.Title);
  if (!r.Notes.empty()) c.setText("DESCRIPTION", r.Notes);
  if (r.Due) c.set("DUE", utcText(*r.Due));
  c.set("STATUS", r.Completed ? "COMPLETED" : "NEEDS-ACTION");
  if (r.Completed) c.set("COMPLETED", stamp);
  return c;
}

ical::Component calendarOf(ical::Component child) {
  ical::Component cal;
  cal.name = "VCALENDAR";
  cal.set("VERSION", "2.0");
  cal.set("PRODID", kProdID);
  cal.children.push_back(std::move(child));
  return cal;
}

// Collection "/cal/" or "/cal" with uid ".x" gives "/cal/%2Ex.ics".
std::string objectPath(std::string_view collection, std::string_view uid) {
  if (collection.ends_with('/')) collection.remove_suffix(1);
  std::string name = base::PathEscape(uid);
  // "." and ".." are no names, and servers refuse names of hidden files.
  if (name.starts_with('.')) name.replace(0, 1, "%2E");
  return fmt::format("{}/{}.ics", collection, name);
}

// A path ending in a slash names a collection; without this check DeleteEvent could send a DELETE
// for a whole calendar.
Result<> requireObjectPath(std::string_view path) {
  if (path.ends_with('/')) return errObjectPathRequired;
  return {};
}

std::string calendarQuery(std::string_view component, const std::string& start, const std::string& end) {
  std::string range;
  // With an empty start no range is written, end is ignored, and the query is limited by component
  // alone.
  if (!start.empty()) range = fmt::format(R"(<C:time-range start="{}" end="{}"/>)", start, end);
  return fmt::format(
      R"(<?xml version="1.0" encoding="utf-8"?>)"
      R"(<C:calendar-query xmlns:D="DAV:" xmlns:C="urn:ietf:params:xml:ns:caldav">)"
      R"(<D:prop><D:getetag/><C:calendar-data/></D:prop>)"
      R"(<C:filter><C:comp-filter name="VCALENDAR"><C:comp-filter name="{}">{}</C:comp-filter></C:comp-filter></C:filter>)"
      R"(</C:calendar-query>)",
      component, range);
}

Result<std::vector<QueriedObject>> queryObjects(const Context& ctx, const DavClient& client,
                                                const std::string& collection, std::string_view component,
                                                const std::string& start, const std::string& end) {
  return objectsOf(TRY(client.Report(ctx, collection, "1", calendarQuery(component, start, end))));
}

Result<std::vector<QueriedObject>> objectsOf(std::vector<DavResource> found) {
  std::vector<QueriedObject> out;
  out.reserve(found.size());
  for (auto& r : found) {
    QueriedObject o;
    o.path = std::move(r.path);
    o.etag = unquoteETag(r.etag);
    // An object without data keeps its path and ETag but no calendar, and ListEvents skips it.
    // Data that does not parse fails the whole list, with the object's path in the error.
    if (!r.calendarData.empty()) {
      auto cal = ical::Parse(r.calendarData);
      if (!cal) return cal.error().Wrap(o.path);
      o.calendar = std::move(*cal);
    }
    out.push_back(std::move(o));
  }
  return out;
}

Result<std::pair<std::string, std::string>> putObject(const Context& ctx, const DavClient& client,
                                                      const std::string& path, const ical::Component& calendar) {
  auto resp = TRY(client.Put(ctx, path, ical::Encode(calendar), kCalendarContentType));
  // A server may store the object under another name and say so in Location. Only the path of that
  // URL is kept; without a usable one the requested path stands.
  std::string written = path;
  if (std::string loc = resp.Header("Location"); !loc.empty()) {
    auto u = base::ParseURL(loc);
    if (u && !u->path.empty()) written = u->path;
  }
  return std::pair{written, unquoteETag(resp.Header("ETag"))};
}

Result<ical::Component> getObject(const Context& ctx, const DavClient& client, const std::string& path) {
  auto resp = TRY(client.Get(ctx, path, {{"Accept", "text/calendar"}}));
  // Case and parameters are ignored, so "Text/Calendar; charset=utf-8" passes, while an HTML page
  // is refused before it reaches the parser.
  std::string type = base::AsciiLower(resp.Header("Content-Type"));
  if (auto semi = type.find(';'); semi != std::string::npos) type.resize(semi);
  if (base::TrimSpace(type) != "text/calendar") {
    return Errorf("GET {}: expected text/calendar, got {}", Quote(path), Quote(resp.Header("Content-Type")));
  }
  return ical::Parse(resp.body);
}

Result<std::vector<Event>> Service::ListEvents(const Context& ctx, const std::string& calendarPath,
                                               const Instant& start, const Instant& end) const {
  auto client = TRY(connectedClient());
  auto objects = queryObjects(ctx, client, calendarPath, "VEVENT", utcText(start), utcText(end));
  if (!objects) return objects.error().Wrap("failed to query events");
  std::vector<Event> out;
  for (const auto& o : *objects) {
    if (!o.calendar) continue;
    // One object can hold several VEVENTs, such as a recurring event and its changed occurrences;
    // each becomes an Event with the same path and ETag.
    for (const auto& child : o.calendar->children) {
      if (child.name != "VEVENT") continue;
      Event e = eventFromComponent(child, o.path);
      e.ETag = o.etag;
      out.push_back(std::move(e));
    }
  }
  return out;
}

Result<Event> Service::CreateEvent(const Context& ctx, const std::string& calendarPath, const Event& e) const {
  auto client = TRY(connectedClient());
  auto written = [&]() -> Result<Event> {
    Event made = e;
    made.UID = TRY(newUID(e.UID));
    auto [path, etag] = TRY(putObject(ctx, client, objectPath(calendarPath, made.UID), calendarOf(eventComponent(made))));
    made.Path = std::move(path);
    // Empty when the answer carries no ETag; UpdateEvent refuses such an event until its ETag is
    // known.
    made.ETag = std::move(etag);
    return made;
  }();
  if (!written) return written.error().Wrap("failed to create event");
  return written;
}

Result<Event> Service::UpdateEvent(const Context& ctx, const Event& e) const {
  if (e.Path.empty()) return Error("event path is required to update an event");
  // Checked before the GET, so a tag that could not be sent costs no request.
  if (auto v = validateETag(e.ETag); !v) return v.error().Wrap("failed to update event");
  auto client = TRY(connectedClient());
  auto cal = getObject(ctx, client, e.Path);
  if (!cal) return cal.error().Wrap("failed to fetch event for update");
  const std::string uid = printableOnly(e.UID);
  const std::string rid = printableOnly(e.RecurrenceID);
  // The pointer leads into *cal, so the patch below changes the object that is then encoded whole,
  // other components included.
  ical::Component* vevent = findComponent(*cal, "VEVENT", uid, rid);
  if (!vevent) return Errorf("event {} (recurrence {}) not found", uid, Quote(rid));
  applyEventPatch(*vevent, e);
  const std::string url = TRY(resolveURL(e.Path));
  // The copy just fetched may be newer than the one the caller saw. Sending the caller's ETag
  // makes the server answer 412 in that case, and the newer version is kept.
  auto etag = putICalObjectIfMatch(ctx, *client.http(), url, ical::Encode(*cal), e.ETag);
  if (!etag) return etag.error().Wrap("failed to update event");
  Event out = e;
  out.ETag = std::move(*etag);
  return out;
}

Result<> Service::DeleteEvent(const Context& ctx, const std::string& path) const {
  if (path.empty()) return Error("event path is required");
  TRY(requireObjectPath(path));
  auto client = TRY(connectedClient());
  return client.Delete(ctx, path);
}

}  // namespace zz::icloud
