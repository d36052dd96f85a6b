#pragma once
// The health.daily source: one row per calendar day of a window ending
// today (or yesterday), merged from the health day notes of the run's
// snapshot by source priority, optionally with metrics the user logged in
// Daily notes. Reads no service; its rows are always protected.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json.h"
#include "internal/dashboard/parse.h"
#include "internal/dashboard/query.h"
#include "internal/dashboard/records.h"
#include "internal/dashboard/resolve_run.h"
#include "internal/health/day.h"
#include "internal/health/merge.h"

namespace zz::dashboard {

inline constexpr const char* kNoHealthData =
    "No health data yet. Connect a health source in Automations & Sync, or log sleep_hours and workout in your "
    "Daily/ notes.";

// The ascending days (YYYY-MM-DD) of the window: 1 to 366 of them.
std::vector<std::string> healthWindow(const Now& now, std::string_view range);
// dailyFields: the front matter of that day's Daily note, or null.
Row healthRow(std::string_view day, bool isToday, const Json* dailyFields, const Source& source,
              const health::Merged& merged);
// "Running 30 min, Walk 12.5 min".
std::string workoutSummary(const std::vector<health::Workout>& workouts);
// The day a Daily note stands for: its date field, else a file name that
// starts with a date, else its modification day.
std::string dailyNoteDate(const Note& note);
// The metrics a Daily note logs as a day of source "daily"; second: some
// metric was kept.
std::pair<health::Day, bool> dailyDay(std::string_view day, const Json& fields);

Result<Built> healthDaily(resolveRun& run, const Source& source);

}  // namespace zz::dashboard
