#include "base/zone.h"

#include <date/tz.h>

#include <cstdlib>
#include <string_view>

namespace zz::base {

const date::time_zone* LocalZone() {
  if (const char* tz = std::getenv("TZ"); tz && *tz) {
    std::string_view name(tz);
    if (name.front() == ':') name.remove_prefix(1);
    try {
      return date::locate_zone(name);
    } catch (const std::exception&) {
      // Not a zone name the database knows: fall back to the system's zone.
    }
  }
  try {
    return date::current_zone();
  } catch (const std::exception&) {
    return nullptr;
  }
}

}  // namespace zz::base
