#pragma once
// Events and reminders as iCalendar components, and the pieces the Service's
// object operations share: the calendar-query REPORT, the object shape new
// objects get and the object path a UID names.

#include <string>
#include <string_view>
#include <vector>

#include "internal/icloud/ical.h"
#include "internal/icloud/records.h"
#include "internal/icloud/webdav.h"

namespace zz::icloud {

Event eventFromComponent(const ical::Component& c, const std::string& path);
// A new VEVENT: UID, DTSTAMP, DTSTART, DTEND, SUMMARY and, when not empty,
// DESCRIPTION and LOCATION. Times are dates for an all-day event, else UTC.
ical::Component eventComponent(const Event& e);
// SUMMARY, DESCRIPTION and LOCATION from the event (the last two removed
// when empty), DTSTART and DTEND written anew, DURATION removed, DTSTAMP
// now, SEQUENCE bumped; everything else as it was.
void applyEventPatch(ical::Component& c, const Event& e);

Reminder reminderFromComponent(const ical::Component& c, const std::string& path);
ical::Component reminderComponent(const Reminder& r);

// A VCALENDAR of this program holding the one component.
ical::Component calendarOf(ical::Component child);
// The collection path, "/", the UID escaped as one path segment (a
// leading "." too), ".ics".
std::string objectPath(std::string_view collection, std::string_view uid);
// errObjectPathRequired unless the last segment names something.
Result<> requireObjectPath(std::string_view path);
inline constexpr Sentinel errObjectPathRequired{"path must name a calendar object"};

// One object of a calendar-query answer.
struct QueriedObject {
  std::string path;
  std::string etag;  // unquoted
  std::optional<ical::Component> calendar;  // absent when the server sent no data
};
// The calendar-query REPORT's body: objects holding component, within
// [start, end) when a range is given, with their ETag and data.
std::string calendarQuery(std::string_view component, const std::string& start = {}, const std::string& end = {});
// The objects of a calendar-query's multistatus, their data parsed.
Result<std::vector<QueriedObject>> objectsOf(std::vector<DavResource> found);
// The reminders of the objects, each with its object's path and ETag.
std::vector<Reminder> remindersOf(const std::vector<QueriedObject>& objects);
// REPORT calendar-query of depth 1 for objects holding component (within
// [start, end) when a range is given), asking for ETag and data.
Result<std::vector<QueriedObject>> queryObjects(const Context& ctx, const DavClient& client,
                                                const std::string& collection, std::string_view component,
                                                const std::string& start = {}, const std::string& end = {});
// PUT of a new object; gives the object's path (Location's when sent) and
// its ETag (empty when none came).
Result<std::pair<std::string, std::string>> putObject(const Context& ctx, const DavClient& client,
                                                      const std::string& path, const ical::Component& calendar);
// GET of one object, which must be text/calendar.
Result<ical::Component> getObject(const Context& ctx, const DavClient& client, const std::string& path);

}  // namespace zz::icloud
