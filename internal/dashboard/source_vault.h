#pragma once
// The rows of the vault source kinds (notes, fields, checklists, tags), of
// the local reminders and of inline rows, with what they share: the
// checklist item grammar, its metadata markers and the row value of a
// front-matter value.

#include <string>
#include <string_view>
#include <vector>

#include "base/json.h"
#include "internal/dashboard/checklist.h"
#include "internal/dashboard/parse.h"
#include "internal/dashboard/query.h"
#include "internal/dashboard/records.h"
#include "internal/dashboard/resolve_run.h"

namespace zz::dashboard {

// The scan of one note's checklist. Only open items count as due today or
// overdue; `items` holds the rows that passed the due filter, built only
// when the source shows items.
struct checklistCount {
  int open = 0, done = 0, dueToday = 0, overdue = 0;
  Rows items;
  Row summaryRow(const Note& note) const;
};

checklistCount scanChecklist(const Source& source, checklistScans& scans, const Note& note);
Row checklistItemRow(const checklistLine& item, const Note& note);
// Overdue first, then due today, then the rest; by due text within each.
void sortDueFirst(Rows& items);
// "path" and "title", the start of every row about one note.
Row baseRow(const Note& note);
Rows notesRows(const std::vector<const Note*>& notes, const Source& source);
Built fieldRows(const std::vector<const Note*>& notes, const Source& source);
Built checklistRows(const std::vector<const Note*>& notes, const Source& source, checklistScans& scans);
Rows tagRows(const std::vector<const Note*>& notes);
Rows copyRows(const std::vector<Json>& rows);
// A front-matter or inline value as a row value.
Json rowValue(const Json& value);
Json stringsToAny(const std::vector<std::string>& texts);

}  // namespace zz::dashboard
