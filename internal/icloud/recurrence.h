#pragma once
// Points in time of iCalendar properties, and how one instance of a
// recurring event is named. Zones are looked up in the IANA database of
// date/tz, never in libical's built-in zones; the process's local zone
// stands in wherever iCalendar leaves the zone open.

#include <optional>
#include <string>
#include <string_view>

#include "internal/icloud/ical.h"
#include "internal/icloud/records.h"

namespace zz::icloud {

// A DTSTART, DTEND or DUE property read as a point in time (DATE-TIME when
// no VALUE says otherwise): a DATE at local midnight, a UTC time, a local
// time in its TZID zone, or a floating time in the local zone. Nothing when
// unreadable, the TZID naming a zone the database does not know included.
std::optional<Instant> readTime(const ical::Property& p);
// Whether the property's value type (VALUE, else DATE-TIME) is DATE.
bool isDateValue(const ical::Property& p);

// "20240501T090000Z".
std::string utcText(const Instant& t);
// The eight digits of the calendar date in the offset the time carries.
std::string dateText(const Instant& t);

// The name of one instance: a UTC date-time normalised to the UTC form; a
// floating date-time taken in the zone (UTC when none is given) and written
// in the UTC form; otherwise (a DATE, a zone that cannot be loaded) the
// trimmed value.
std::string recurrenceKey(std::string_view value, std::optional<std::string_view> zone = std::nullopt);
// recurrenceKey of the first RECURRENCE-ID with its TZID; empty without
// one.
std::string recurrenceKeyOf(const ical::Component& c);
// The first direct child of the calendar with exactly that name whose UID
// is byte for byte uid and whose recurrence key is that of recurrenceID
// (the empty one finds the master). Null when none is.
ical::Component* findComponent(ical::Component& calendar, std::string_view name, std::string_view uid,
                               std::string_view recurrenceID);

// SEQUENCE set to its old value (0 when absent or unreadable) plus one.
void bumpSequence(ical::Component& c);
// The first occurrence's value replaced (its parameters kept), or the
// property added without parameters.
void setIntProp(ical::Component& c, std::string_view name, long long value);

}  // namespace zz::icloud
