/*
 * Lists a few of the notes or tasks behind a number shown by a stat or gauge widget.
 * resolveRun::peek decides from the widget's source whether tasks, notes or nothing fit, matches
 * the vault's notes against that source and passes them to one of the two builders. Each sorts
 * first and then builds at most kMaxPeekRows rows.
 */
#include "internal/dashboard/peek.h"

#include <algorithm>

#include "internal/dashboard/resolve_run.h"
#include "internal/dashboard/source_vault.h"

namespace zz::dashboard {

Rows peekOpenTasks(const std::vector<const Note*>& notes, checklistScans& scans) {
  // Rows are built only for the items that make the cut.
  struct Open {
    // Both pointers are borrowed: the lists from scans.of must stay in place until the rows are
    // built.
    const Note* note;
    const checklistLine* item;
    int cls;
  };
  std::vector<Open> open;
  for (const Note* n : notes) {
    for (const checklistLine& item : scans.of(*n)) {
      if (item.done) continue;
      // Overdue is 0, today 1, another due date 2 and no date 3, so undated tasks come last.
      const int cls = item.due == dueClass::kOverdue ? 0
                      : item.due == dueClass::kToday ? 1
                      : item.meta.dueDate.empty()    ? 3
                                                     : 2;
      open.push_back({n, &item, cls});
    }
  }
  // Within a class the smaller dueDate goes first; ties keep note and line order.
  std::stable_sort(open.begin(), open.end(), [](const Open& a, const Open& b) {
    if (a.cls != b.cls) return a.cls < b.cls;
    return a.item->meta.dueDate < b.item->meta.dueDate;
  });
  Rows out;
  for (std::size_t i = 0; i < open.size() && i < kMaxPeekRows; ++i)
    out.push_back(checklistItemRow(*open[i].item, *open[i].note));
  return out;
}

Rows peekNotes(const std::vector<const Note*>& notes) {
  std::vector<const Note*> sorted = notes;
  std::stable_sort(sorted.begin(), sorted.end(),
                   [](const Note* a, const Note* b) { return a->Modified.instant > b->Modified.instant; });
  Rows out;
  for (std::size_t i = 0; i < sorted.size() && i < kMaxPeekRows; ++i) {
    const Note& n = *sorted[i];
    Row r = Json::object();
    r["path"] = n.Path;
    r["title"] = noteTitle(n);
    r["modified"] = timeText(n.Modified);
    r["date"] = dateText(n.Modified);
    out.push_back(std::move(r));
  }
  return out;
}

Rows resolveRun::peek(const Widget& w) {
  if ((w.Type != "stat" && w.Type != "gauge") || !w.Source) return {};
  const Source source = effectiveSource(*w.Source);
  const bool metrics = source.Kind == "vault.metrics";
  const bool tasks = source.Kind == "vault.checklist" || (metrics && source.Metric == "checklist_completion_pct");
  const bool series = metrics && (source.Metric == "notes_modified_daily" || source.Metric == "words_modified_daily");
  // Returns before the vault's notes are requested. A failed snapshot below also yields no rows,
  // not an error.
  if (!tasks && !series) return {};
  const Result<NoteSnapshot>& notes = vaultNotes();
  if (!notes) return {};
  const std::vector<const Note*> selected = match(**notes, source);
  return tasks ? peekOpenTasks(selected, checklists()) : peekNotes(selected);
}

}  // namespace zz::dashboard
