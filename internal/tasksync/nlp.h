#pragma once
// Quick add: one line of free text into a task. Priority tokens, hash tags,
// an ISO or relative date and a clock time are taken out of the text and
// set on the task; what is left becomes the title.

#include <string_view>

#include "base/timefmt.h"
#include "internal/tasksync/model.h"

namespace date {
class time_zone;
}

namespace zz::tasksync {

// Sets Title, Priority, Flagged, Tags, DueDate and DueTime; nothing else.
// Relative days ("today", "friday") and the date a bare time falls on are
// the calendar days of `now` in `zone` (UTC when null). Pure; never fails.
CanonicalTask ParseQuickAdd(std::string_view text, SysTime now, const date::time_zone* zone = nullptr);

}  // namespace zz::tasksync
