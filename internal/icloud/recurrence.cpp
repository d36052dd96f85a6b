/*
 * Converts between iCalendar time texts and points in time, and picks out one instance of a
 * recurring event. ParseDateTime yields the fields, localOf or sysOf makes a chrono time of them,
 * and a zone lookup turns local times into instants. findComponent passes both the wanted and the
 * found RECURRENCE-ID through recurrenceKey, so different spellings of one instant match.
 */
#include "internal/icloud/recurrence.h"

#include <date/tz.h>

#include <charconv>

#include "base/text.h"
#include "base/zone.h"

namespace zz::icloud {

namespace {

using namespace std::chrono;

// locate_zone throws for a name it does not know; callers get null instead and choose their own
// fallback.
const date::time_zone* zoneNamed(std::string_view name) {
  try {
    return date::locate_zone(name);
  } catch (const std::exception&) {
    return nullptr;
  }
}

date::local_seconds localOf(const ical::DateTime& d) {
  return date::local_days{date::year{d.year} / d.month / d.day} + hours{d.hour} + minutes{d.minute} +
         seconds{d.second};
}

sys_seconds sysOf(const ical::DateTime& d) {
  return date::sys_days{date::year{d.year} / d.month / d.day} + hours{d.hour} + minutes{d.minute} +
         seconds{d.second};
}

// A wall-clock time in a zone: a skipped one gives the instant after the
// gap, an ambiguous one the earlier instant.
Instant inZone(date::local_seconds local, const date::time_zone* zone) {
  sys_seconds at = zone->to_sys(local, date::choose::earliest);
  // The offset is looked up at the resolved instant. Berlin's skipped 02:30 on 31 March 2024
  // becomes 01:00 UTC with +02:00, that is 03:00.
  return Instant{SysTime(at), static_cast<long>(zone->get_info(at).offset.count())};
}

std::string utcForm(sys_seconds t) {
  auto day = date::floor<date::days>(t);
  date::year_month_day ymd(day);
  date::hh_mm_ss<seconds> hms(t - day);
  return fmt::format("{:04}{:02}{:02}T{:02}{:02}{:02}Z", static_cast<int>(ymd.year()),
                     static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), hms.hours().count(),
                     hms.minutes().count(), hms.seconds().count());
}

}  // namespace

bool isDateValue(const ical::Property& p) { return base::AsciiLower(p.param("VALUE")) == "date"; }

std::optional<Instant> readTime(const ical::Property& p) {
  const std::string type = base::AsciiLower(p.param("VALUE"));
  if (!type.empty() && type != "date" && type != "date-time") return std::nullopt;
  auto d = ical::ParseDateTime(base::TrimSpace(p.value));
  // The form must agree with VALUE both ways: eight digits without VALUE=DATE are refused, and so
  // is a date-time with it.
  if (!d || d->isDate != (type == "date")) return std::nullopt;
  // Nanoseconds since 1970 reach from 1677 to 2262.
  if (d->year < 1678 || d->year > 2261) return std::nullopt;
  // Comes before the zone lookup, so a trailing "Z" wins over a TZID.
  if (d->utc) return Instant{SysTime(sysOf(*d)), 0};
  const date::time_zone* zone = nullptr;
  if (!d->isDate && p.hasParam("TZID")) {
    zone = zoneNamed(p.param("TZID"));
  } else {
    zone = base::LocalZone();
  }
  if (!zone) return std::nullopt;
  return inZone(localOf(*d), zone);
}

std::string utcText(const Instant& t) { return utcForm(floor<seconds>(t.time)); }

std::string dateText(const Instant& t) {
  // Adding the offset first makes the floor below cut at local midnight, not UTC midnight.
  auto local = floor<seconds>(t.time) + seconds{t.offsetSeconds};
  date::year_month_day ymd(date::floor<date::days>(local));
  return fmt::format("{:04}{:02}{:02}", static_cast<int>(ymd.year()), static_cast<unsigned>(ymd.month()),
                     static_cast<unsigned>(ymd.day()));
}

std::string recurrenceKey(std::string_view value, std::optional<std::string_view> zone) {
  std::string_view v = base::TrimSpace(value);
  auto d = ical::ParseDateTime(v);
  if (d && d->utc) return utcForm(sysOf(*d));
  const date::time_zone* z = zone ? zoneNamed(*zone) : date::locate_zone("UTC");
  if (!z) return std::string(v);
  if (d && !d->isDate) return utcForm(z->to_sys(localOf(*d), date::choose::earliest));
  return std::string(v);
}

std::string recurrenceKeyOf(const ical::Component& c) {
  const ical::Property* rid = c.prop("RECURRENCE-ID");
  if (!rid) return {};
  // An absent TZID must be passed as no zone, which means UTC. param would give an empty name,
  // which is looked up as a zone.
  if (!rid->hasParam("TZID")) return recurrenceKey(rid->value);
  return recurrenceKey(rid->value, rid->param("TZID"));
}

ical::Component* findComponent(ical::Component& calendar, std::string_view name, std::string_view uid,
                               std::string_view recurrenceID) {
  // An empty recurrenceID gives an empty key, equal to that of a component without RECURRENCE-ID.
  // The pointer returned points into calendar.children and lasts only while that vector is not
  // resized.
  const std::string want = recurrenceKey(recurrenceID);
  for (auto& child : calendar.children) {
    if (child.name != name) continue;
    if (!child.prop("UID")) continue;
    const std::string id = child.text("UID");
    if (id.empty() || id != uid) continue;
    if (recurrenceKeyOf(child) == want) return &child;
  }
  return nullptr;
}

void setIntProp(ical::Component& c, std::string_view name, long long value) {
  if (ical::Property* p = c.prop(name)) {
    p->value = std::to_string(value);
    // Without this, the property would still be written from its original lines, with the old
    // number.
    p->raw.clear();
    return;
  }
  c.set(name, std::to_string(value));
}

void bumpSequence(ical::Component& c) {
  long long n = 0;
  if (const ical::Property* p = c.prop("SEQUENCE")) {
    std::string_view v = base::TrimSpace(p->value);
    long long parsed = 0;
    auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), parsed);
    // The whole text must be a number: "4" leads to 5, while "4x" counts as 0 and leads to 1.
    if (ec == std::errc() && end == v.data() + v.size()) n = parsed;
  }
  setIntProp(c, "SEQUENCE", n + 1);
}

}  // namespace zz::icloud
