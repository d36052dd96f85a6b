#pragma once
// The rows of the source kinds that read outside services through the
// resolver's ports: Google Tasks, Calendar and Sheets, Apple Reminders and
// the web kinds. None is ever protected.

#include <utility>

#include "base/context.h"
#include "base/error.h"
#include "internal/dashboard/parse.h"
#include "internal/dashboard/query.h"
#include "internal/dashboard/resolve_run.h"

namespace zz::dashboard {

// The window a calendar source asks for, end exclusive: from the start of
// now's day, one day by default; n days, weeks, months or years; the day
// before for "yesterday"; seven days for a range it does not read.
std::pair<SysTime, SysTime> calendarBounds(const Now& now, std::string_view range);

Result<Built> googleTasks(resolveRun& run, const Context& ctx, const Source& source);
Result<Built> googleCalendar(resolveRun& run, const Context& ctx, const Source& source);
Result<Built> googleSheets(resolveRun& run, const Context& ctx, const Source& source);
Result<Built> appleReminders(resolveRun& run, const Context& ctx, const Source& source);
Result<Built> webSource(resolveRun& run, const Context& ctx, const Source& source);

}  // namespace zz::dashboard
