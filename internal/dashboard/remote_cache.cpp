/*
 * Builds the cache keys as text, with a prefix for each service, so that answers from different
 * services cannot share an entry.
 */
#include "internal/dashboard/remote_cache.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace zz::dashboard {

namespace {

// Drops the fraction of a second, so times such as 09:30:00.2 and 09:30:00.9 give the same
// calendar key.
long long unixSeconds(std::chrono::system_clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

}  // namespace

std::string googleTasksCacheKey(std::string_view list) { return fmt::format("gtasks:{}", list); }

std::string googleCalendarCacheKey(std::string_view calendar, std::chrono::system_clock::time_point start,
                                   std::chrono::system_clock::time_point end) {
  return fmt::format("gcal:{}:{}:{}", calendar, unixSeconds(start), unixSeconds(end));
}

std::string googleSheetsCacheKey(std::string_view spreadsheetID, std::string_view sheet, std::string_view range) {
  return fmt::format("gsheets:{}:{}:{}", spreadsheetID, sheet, range);
}

std::string appleRemindersCacheKey(std::string_view list) { return fmt::format("arem:{}", list); }

// A changed approvalsGeneration gives a different key, so answers cached under the former one are
// no longer found.
std::string webCacheKey(std::string_view vaultRoot, std::uint64_t approvalsGeneration, std::string_view notePath,
                        std::string_view url, const std::vector<std::string>& allowHosts) {
  return fmt::format("web:{}:{}:{}:{}:{}", vaultRoot, approvalsGeneration, notePath, url, fmt::join(allowHosts, ","));
}

}  // namespace zz::dashboard
