#pragma once
// The rows of the day-planning sources: "daily.note" (the day's
// intentions with carry-over candidates, or its scratchpad captures) and
// "agenda.today" (the day's calendar events and local reminders in time
// order).

#include "base/context.h"
#include "base/error.h"
#include "internal/dashboard/parse.h"
#include "internal/dashboard/resolve_run.h"

namespace zz::dashboard {

Result<Built> dailyNoteRows(resolveRun& run, const Context& ctx, const Source& source);
Result<Built> agendaRows(resolveRun& run, const Context& ctx, const Source& source);

}  // namespace zz::dashboard
