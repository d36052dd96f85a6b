#pragma once
// The vault.metrics source: daily series of changed notes and written
// words, checklist completion overall and per note, the tag distribution
// and the vault's totals, over the notes the source selects.

#include <string_view>
#include <vector>

#include <date/date.h>

#include "internal/dashboard/parse.h"
#include "internal/dashboard/query.h"
#include "internal/dashboard/records.h"
#include "internal/dashboard/resolve_run.h"

namespace zz::dashboard {

struct checkboxCount {
  int open = 0, done = 0;
};
// The checklist lines of a body (no placeholder is left out here).
checkboxCount countCheckboxes(std::string_view body);
// The white-space separated pieces of a text.
std::size_t countWords(std::string_view text);
// done / (open + done) as a percentage with one decimal; 0 without boxes.
double percentDone(int open, int done);

struct dayBounds {
  date::local_days first, last;  // both inside the window
};
// The window of the daily series: "14d" when empty, at most 366 days.
dayBounds metricDayBounds(const Now& now, std::string_view range);
// The first day of a window of n units (d, w, m, else years) ending on day.
date::local_days shiftBackward(date::local_days day, long n, char unit);

// Rows, and whether any of the notes is encrypted or sensitive.
Result<Built> vaultMetricsRows(const std::vector<const Note*>& notes, const Source& source, const Now& now);
Rows dailyNoteSeries(const std::vector<const Note*>& notes, const Source& source, const Now& now, bool words);
Rows checklistCompletionPctRows(const std::vector<const Note*>& notes);
Rows checklistByNoteRows(const std::vector<const Note*>& notes);
Rows tagDistributionRows(const std::vector<const Note*>& notes);
Rows vaultTotalsRows(const std::vector<const Note*>& notes);

}  // namespace zz::dashboard
