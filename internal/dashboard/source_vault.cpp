/*
 * Builds dashboard rows from the vault's own notes, and from local reminders. Note builders start
 * from a shared path and title and add fields, checklist counts or single checklist items; field
 * values pass through rowValue, so later steps meet a small set of JSON types. Checklist lines
 * come from a scan object handed in by the caller, and scanChecklist reduces them to counts and,
 * when asked, item rows. fieldRows and checklistRows also report whether a private note
 * contributed to the result.
 */
#include "internal/dashboard/source_vault.h"

#include <algorithm>
#include <map>

#include "internal/dashboard/transform.h"

namespace zz::dashboard {

namespace {

// Counts are stored as doubles, the same number type rowValue produces.
Json number(int v) { return Json(static_cast<double>(v)); }

}  // namespace

Row baseRow(const Note& note) {
  Row r = Json::object();
  r["path"] = note.Path;
  r["title"] = noteTitle(note);
  return r;
}

Row checklistCount::summaryRow(const Note& note) const {
  Row r = baseRow(note);
  r["open"] = number(open);
  r["done"] = number(done);
  r["total"] = number(open + done);
  r["dueToday"] = number(dueToday);
  r["overdue"] = number(overdue);
  return r;
}

Row checklistItemRow(const checklistLine& item, const Note& note) {
  Row r = Json::object();
  // Appending straight to the underlying object skips the check for an existing key, so a repeated
  // name would leave two entries instead of overwriting. The room for 13 covers the twelve fields
  // below and the openTotal that checklistRows may add.
  auto& fields = r.get_ref<Json::object_t&>();
  fields.reserve(13);
  // The keys are distinct, so each is appended without a look-up.
  fields.emplace_back("path", note.Path);
  fields.emplace_back("title", noteTitle(note));
  fields.emplace_back("text", std::string(item.text));
  fields.emplace_back("done", item.done);
  fields.emplace_back("line", static_cast<double>(item.number));
  fields.emplace_back("label", item.meta.label);
  fields.emplace_back("due", item.meta.dueDate);
  fields.emplace_back("flagged", item.meta.flagged);
  // A finished item carries neither due flag, whatever its date, so sortDueFirst ranks it with the
  // rest.
  fields.emplace_back("dueToday", !item.done && item.due == dueClass::kToday);
  fields.emplace_back("overdue", !item.done && item.due == dueClass::kOverdue);
  fields.emplace_back("raw", std::string(item.line));
  fields.emplace_back("hash", note.Hash);
  return r;
}

// The counters cover every checklist line of the note, while the due filter narrows just the item
// rows. A note can therefore report five open items and list two.
checklistCount scanChecklist(const Source& source, checklistScans& scans, const Note& note) {
  checklistCount c;
  const bool todayList = source.Due == "today";
  const bool wantItems = source.Show == "items";
  for (const checklistLine& item : scans.of(note)) {
    if (item.done) {
      ++c.done;
    } else {
      ++c.open;
      if (item.due == dueClass::kToday) ++c.dueToday;
      if (item.due == dueClass::kOverdue) ++c.overdue;
    }
    if (!wantItems) continue;
    // Today's list takes open items that are due today, overdue, tagged for today or flagged, so
    // an item without a date can still appear.
    const bool listed = !todayList || (!item.done && (item.due == dueClass::kToday || item.due == dueClass::kOverdue ||
                                                      item.meta.todayTag || item.meta.flagged));
    if (listed) c.items.push_back(checklistItemRow(item, note));
  }
  return c;
}

void sortDueFirst(Rows& items) {
  // The sort works on small keys holding the original position, and the rows themselves are moved
  // once at the end.
  struct Keyed {
    int rank;
    std::string due;
    std::size_t at;
  };
  std::vector<Keyed> keyed;
  keyed.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Row& r = items[i];
    // Overdue comes first, then due today, then the others. Within a rank the due texts are
    // compared, so items with an empty date lead their rank; equal keys keep their incoming order.
    const int rank = r.value("overdue", false) ? 0 : r.value("dueToday", false) ? 1 : 2;
    auto it = r.find("due");
    keyed.push_back({rank, it != r.end() && it->is_string() ? it->get<std::string>() : std::string(), i});
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const Keyed& a, const Keyed& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    return a.due < b.due;
  });
  Rows sorted;
  sorted.reserve(items.size());
  for (const Keyed& k : keyed) sorted.push_back(std::move(items[k.at]));
  items = std::move(sorted);
}

// ---- the builders ----

Json stringsToAny(const std::vector<std::string>& texts) { return base::ArrayOf(texts); }

// Narrows a value to what rows carry: null, boolean, double, string or an array of strings. An
// integer 3 becomes 3.0, and the array [1, "a"] becomes two texts. An object falls through to the
// default and is stored as its JSON text.
Json rowValue(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
    case Json::value_t::boolean:
    case Json::value_t::number_float:
    case Json::value_t::string: return v;
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned: return Json(v.get<double>());
    case Json::value_t::array: {
      Json out = Json::array();
      for (const Json& item : v) out.push_back(item.is_string() ? item : Json(scalarString(item)));
      return out;
    }
    default: return Json(DumpJson(v));
  }
}

Rows notesRows(const std::vector<const Note*>& notes, const Source& source) {
  Rows out;
  out.reserve(notes.size());
  for (const Note* n : notes) {
    Row r = baseRow(*n);
    r["modified"] = timeText(n->Modified);
    r["date"] = dateText(noteDate(source.DateField, *n));
    r["tags"] = stringsToAny(n->Tags);
    // A requested field the note lacks becomes null, so each row has the same keys. These fields
    // are written last, so one named "title" replaces the title set by baseRow.
    for (const std::string& f : source.Fields) {
      auto it = n->Fields.find(f);
      r[f] = it == n->Fields.end() ? Json(nullptr) : rowValue(*it);
    }
    out.push_back(std::move(r));
  }
  return out;
}

Built fieldRows(const std::vector<const Note*>& notes, const Source& source) {
  // Keeps the full instant next to the row, because the row holds only the date text and could not
  // order two notes of the same day.
  struct Dated {
    SysTime at;
    Row row;
  };
  std::vector<Dated> dated;
  Built out;
  for (const Note* n : notes) {
    auto it = n->Fields.find(source.Field);
    // Notes without a value are skipped before the private check further down, so they cannot mark
    // the result as protected.
    if (it == n->Fields.end() || it->is_null()) continue;
    const ZonedTime date = noteDate(source.DateField, *n);
    Row r = baseRow(*n);
    r["date"] = dateText(date);
    Json value = rowValue(*it);
    // Stored twice, under the fixed key "value" and under the field's own name, so a widget can
    // refer to either.
    r["value"] = value;
    r[source.Field] = std::move(value);
    dated.push_back({date.instant, std::move(r)});
    if (n->isPrivate()) out.isProtected = true;
  }
  std::stable_sort(dated.begin(), dated.end(), [](const Dated& a, const Dated& b) { return a.at < b.at; });
  out.rows.reserve(dated.size());
  for (Dated& d : dated) out.rows.push_back(std::move(d.row));
  return out;
}

Built checklistRows(const std::vector<const Note*>& notes, const Source& source, checklistScans& scans) {
  const bool items = source.Show == "items";
  // When the transforms only filter and cut, what they keep is the first
  // `Limit` item rows that pass the filters: once those are built, later
  // notes are only scanned for the protected flag. A vault-wide backlog
  // thus builds a hundred rows, not one per item of the vault.
  const Transforms& t = source.Transforms;
  // Sorting, grouping and aggregating need all rows, and today's list needs its total and its own
  // order, so each of these rules out the shortcut.
  const bool stopEarly =
      items && source.Due != "today" && t.Limit > 0 && !t.GroupBy && t.Aggregate.empty() && t.Sort.empty();
  // Holds just the filter, so a single row can be tested without the limit or another transform
  // taking part.
  Source filterOnly;
  filterOnly.Transforms.Filter = t.Filter;
  Source countOnly = source;
  // An empty Show makes scanChecklist count without building item rows.
  countOnly.Show.clear();
  std::int64_t passed = 0;
  Built out;
  int openTotal = 0;
  for (const Note* n : notes) {
    // The limit is checked between notes, so the last note is added whole. With a limit of 100 and
    // notes of 60 and 70 passing items, 130 rows are built and the third note is only counted.
    if (stopEarly && passed >= t.Limit) {
      // Every counted item would be listed: without a due filter none is left out.
      const checklistCount c = scanChecklist(countOnly, scans, *n);
      if (c.open + c.done > 0 && n->isPrivate()) out.isProtected = true;
      continue;
    }
    checklistCount c = scanChecklist(source, scans, *n);
    if (c.open + c.done == 0) continue;
    // Counts all open items, including those today's list leaves out.
    openTotal += c.open;
    if (items) {
      // With item rows a private note counts only if at least one of its items is listed; in the
      // summary branch having any checkbox is enough.
      if (!c.items.empty() && n->isPrivate()) out.isProtected = true;
      for (Row& r : c.items) {
        if (stopEarly) {
          Rows one;
          one.push_back(std::move(r));
          auto kept = Transform(filterOnly, one);
          // A row on which the filter fails counts as passed. The row is then moved back out of
          // the test list, so rejected rows are also kept in the output for the real transforms to
          // drop.
          if (!kept || !kept->empty()) ++passed;
          r = std::move(one.front());
        }
        out.rows.push_back(std::move(r));
      }
    } else {
      out.rows.push_back(c.summaryRow(*n));
      if (n->isPrivate()) out.isProtected = true;
    }
  }
  if (items && source.Due == "today") {
    sortDueFirst(out.rows);
    // Each row gets the same total over all notes; when no item is listed, there is no row to
    // carry it.
    for (Row& r : out.rows) r["openTotal"] = number(openTotal);
  }
  return out;
}

Rows tagRows(const std::vector<const Note*>& notes) {
  // The transparent comparator allows a look-up by string_view, so a string is built only for a
  // tag not seen before.
  std::map<std::string, int, std::less<>> counts;
  for (const Note* n : notes) {
    for (const std::string& t : n->Tags) {
      std::string_view tag = t;
      // One leading # is removed, so "#work" and "work" share a count while "Work" stays separate.
      // An empty tag and a bare "#" are both counted under the empty name, and a tag repeated
      // within a note counts each time.
      if (!tag.empty() && tag.front() == '#') tag.remove_prefix(1);
      auto it = counts.find(tag);
      if (it == counts.end()) it = counts.emplace(std::string(tag), 0).first;
      ++it->second;
    }
  }
  std::vector<std::pair<std::string, int>> sorted(counts.begin(), counts.end());
  // The map is in tag order already, so a stable sort by count keeps it.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  Rows out;
  out.reserve(sorted.size());
  for (const auto& [tag, count] : sorted) {
    Row r = Json::object();
    r["tag"] = tag;
    r["count"] = number(count);
    out.push_back(std::move(r));
  }
  return out;
}

Rows copyRows(const std::vector<Json>& rows) {
  Rows out;
  out.reserve(rows.size());
  for (const Json& row : rows) {
    Row r = Json::object();
    // Values go through rowValue, so integers written in the rows come out as doubles like those
    // from notes.
    for (const auto& [k, v] : row.items()) r[k] = rowValue(v);
    out.push_back(std::move(r));
  }
  return out;
}

// ---- local reminders ----

Result<Rows> resolveRun::reminders(const Source& source) {
  if (!resolver.Reminders) return Error("reminders are not available");
  // A failed read ends here with this prefix on its message, before any row is built.
  std::vector<Reminder> list = TRY_WRAP("could not read reminders", allReminders());
  // Sorts by instant, so reminders with different offsets line up, and those firing together keep
  // their stored order.
  std::stable_sort(list.begin(), list.end(),
                   [](const Reminder& a, const Reminder& b) { return a.FireAt.instant < b.FireAt.instant; });
  Rows out;
  for (const Reminder& r : list) {
    if (!inRange(r.FireAt, now, source.Range, true)) continue;
    Row row = Json::object();
    row["id"] = r.ID;
    row["title"] = r.Text;
    row["fireAt"] = timeText(r.FireAt);
    row["date"] = dateText(r.FireAt);
    out.push_back(std::move(row));
  }
  return out;
}

}  // namespace zz::dashboard
