#pragma once
// Preview rows behind a stat or gauge card: the open checklist items
// behind a checklist number, or the newest notes behind a note series.

#include <vector>

#include "internal/dashboard/query.h"
#include "internal/dashboard/records.h"
#include "internal/dashboard/source_vault.h"

namespace zz::dashboard {

inline constexpr std::size_t kMaxPeekRows = 50;

// Open items, overdue first, then due today, then dated ones by date,
// then undated ones.
Rows peekOpenTasks(const std::vector<const Note*>& notes, checklistScans& scans);
// The newest notes first.
Rows peekNotes(const std::vector<const Note*>& notes);

}  // namespace zz::dashboard
