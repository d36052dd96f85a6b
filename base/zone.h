#pragma once
// The process's local time zone in the IANA database (date/tz).

namespace date {
class time_zone;
}

namespace zz::base {

// The zone TZ names when it is set and known, otherwise the system's; null
// when there is no zone database at all.
const date::time_zone* LocalZone();

}  // namespace zz::base
