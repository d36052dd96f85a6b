/*
 * Replaces outdated built-in widgets in a dashboard note with the blocks of the current template,
 * working on the note's text. Both paths parse the note, decide which widgets go, collect the
 * template blocks whose ids no remaining widget holds, and cut the note so those blocks stand at
 * the first removed widget. The template refresh picks its targets from a table of ids and types,
 * the health upgrade from titles, ids and source kinds. Widget offsets belong to the text that was
 * parsed, so cutting has to come before any other edit of the note.
 */
#include "internal/dashboard/refresh.h"

#include <algorithm>
#include <functional>
#include <set>

#include "base/text.h"
#include "internal/dashboard/edit.h"
#include "internal/dashboard/templates.h"

namespace zz::dashboard {

namespace {

using IDs = std::set<std::string, std::less<>>;

// A widget counts as built-in only while both its id and its type match the entry. Changing the
// type makes it the user's: a "backlog" of type list is not managed by the daily digest, which
// lists it as a checklist. A widget with a parse error is never managed, so it is kept.
bool managedBy(const refreshEntry& e, const Widget& w) {
  if (!w.Error.empty()) return false;
  auto it = e.Managed.find(w.ID);
  return it != e.Managed.end() && it->second == w.Type;
}

bool isMarker(const refreshEntry& e, const Widget& w) {
  return std::find(e.Markers.begin(), e.Markers.end(), w.ID) != e.Markers.end();
}

std::string_view trimTrailingLF(std::string_view s) {
  while (!s.empty() && s.back() == '\n') s.remove_suffix(1);
  return s;
}

// The template's blocks whose ids no kept widget holds, in template order,
// joined by one blank line.
struct Incoming {
  std::string blocks;
  int count = 0;
};
// Start and End of the template's widgets are offsets into tpl.Markdown, so parsedTpl must come
// from parsing that same text. An id in `kept` is skipped, which lets the user's widget win and
// avoids a second one with the same id.
Incoming incomingBlocks(const TemplateText& tpl, const Dashboard& parsedTpl, const IDs& kept) {
  Incoming in;
  for (const Widget& w : parsedTpl.Widgets) {
    if (kept.count(w.ID)) continue;
    if (in.count++ > 0) in.blocks += "\n\n";
    in.blocks += trimTrailingLF(std::string_view(tpl.Markdown).substr(w.Start, w.End - w.Start));
  }
  return in;
}

struct ParsedTemplate {
  TemplateText text;
  std::shared_ptr<Dashboard> dashboard;
};
Result<ParsedTemplate> parsedTemplate(std::string_view id) {
  ParsedTemplate t{TRY(Template(id)), nullptr};
  t.dashboard = TRY(Parse(t.text.Markdown));
  return t;
}

// The note with every widget `cut` selects removed and `blocks` standing
// where the first of them stood. Nothing when the widgets' ranges are out
// of order or outside the note.
std::optional<std::string> cutWidgets(std::string_view note, const Dashboard& d,
                                      const std::function<bool(const Widget&)>& cut, const std::string& blocks) {
  // `p` is the end of the last removed widget. With [10,20) and [30,40) cut from a 50-byte note,
  // the pieces are [0,10), the blocks, [20,30) and [40,50). If `cut` selects nothing, the blocks
  // are not inserted, so callers make sure that at least one widget matches.
  std::vector<std::string> segments;
  std::size_t p = 0;
  bool first = true;
  for (const Widget& w : d.Widgets) {
    if (!cut(w)) continue;
    if (w.Start < p || w.End < w.Start || w.End > note.size()) return std::nullopt;
    segments.emplace_back(note.substr(p, w.Start - p));
    if (first) segments.push_back(blocks);
    first = false;
    p = w.End;
  }
  segments.emplace_back(note.substr(p));
  return joinNoteSegments(segments);
}

// Lower case, because they are compared with a lowered title.
const std::vector<std::string>& healthSampleTitlePrefixes() {
  static const auto* v = new std::vector<std::string>{"daily movement", "sleep",    "steps", "workout",
                                                      "resting heart",  "recovery", "weight"};
  return *v;
}

}  // namespace

const std::vector<refreshEntry>& refreshTable() {
  // Allocated once and never freed, so the entry pointers that matchRefresh hands out stay valid
  // for the life of the process.
  static const auto* table = new std::vector<refreshEntry>{
      {"daily-digest",
       {{"open-items", "stat"},
        {"completion-gauge", "gauge"},
        {"notes-velocity", "stat"},
        {"upcoming-reminders-stat", "stat"},
        {"writing-velocity", "chart"},
        {"due-reminders", "list"},
        {"due-checklist", "checklist"},
        {"changed-notes", "list"},
        {"reminders", "list"},
        {"backlog", "checklist"}},
       {"upcoming-reminders-stat", "due-reminders", "due-checklist", "notes-velocity"},
       {}},
      {"daily-brief",
       {{"welcome-note", "text"},
        {"open-tasks-stat", "stat"},
        {"upcoming-reminders", "list"},
        {"notes-today", "list"},
        {"open-checklist", "checklist"}},
       {"welcome-note", "open-tasks-stat", "upcoming-reminders", "notes-today", "open-checklist"},
       {{"scope", "day"}}},
  };
  return *table;
}

void to_json(Json& j, const TemplateRefreshStatus& s) {
  j = Json{{"templateId", s.TemplateID}, {"title", s.Title}, {"replaced", s.Replaced}};
}

// Table order decides when several entries would match. The count covers all managed widgets, not
// just markers: a note with "open-items" (stat) and "due-reminders" (list) gives 2, though only
// the second is a marker. Without a marker the managed widgets alone do not match.
std::optional<refreshMatch> matchRefresh(const Dashboard& d) {
  for (const refreshEntry& e : refreshTable()) {
    int count = 0;
    bool marked = false;
    for (const Widget& w : d.Widgets) {
      if (!managedBy(e, w)) continue;
      ++count;
      if (isMarker(e, w)) marked = true;
    }
    if (marked) return refreshMatch{&e, count};
  }
  return std::nullopt;
}

std::string joinNoteSegments(const std::vector<std::string>& segments) {
  std::string out;
  for (const std::string& seg : segments) {
    // Until something has been written a piece is taken whole, so the note's own leading line
    // breaks survive.
    if (out.empty()) {
      out = seg;
      continue;
    }
    std::string_view s = seg;
    while (!s.empty() && s.front() == '\n') s.remove_prefix(1);
    // A piece of nothing but line breaks adds no seam; otherwise two cut widgets standing next to
    // each other would leave extra blank lines.
    if (s.empty()) continue;
    while (!out.empty() && out.back() == '\n') out.pop_back();
    out += "\n\n";
    out += s;
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  out += '\n';
  return out;
}

namespace {

// The kept ids of a dashboard: every widget the entry does not manage.
IDs userIDs(const Dashboard& d, const refreshEntry& e) {
  IDs ids;
  for (const Widget& w : d.Widgets) {
    if (!managedBy(e, w)) ids.insert(w.ID);
  }
  return ids;
}

}  // namespace

// Runs the same tests as RefreshTemplate up to the point of cutting, and turns each failure into
// the empty status. A count of 0 means the user's widgets already hold every id of the template.
TemplateRefreshStatus CheckTemplateRefresh(std::string_view note) {
  auto d = Parse(note);
  if (!d) return {};
  const auto match = matchRefresh(**d);
  if (!match) return {};
  auto tpl = parsedTemplate(match->entry->TemplateID);
  if (!tpl) return {};
  if (incomingBlocks(tpl->text, *tpl->dashboard, userIDs(**d, *match->entry)).count == 0) return {};
  return {match->entry->TemplateID, std::string(base::TrimSpace(tpl->text.Title)), match->managed};
}

Result<std::string> RefreshTemplate(std::string_view note) {
  const auto d = TRY(Parse(note));
  const auto match = matchRefresh(*d);
  if (!match) return Error(ErrNothingToRefresh);
  const refreshEntry& e = *match->entry;
  const ParsedTemplate tpl = TRY(parsedTemplate(e.TemplateID));
  const Incoming in = incomingBlocks(tpl.text, *tpl.dashboard, userIDs(*d, e));
  if (in.count == 0) return Error(ErrNothingToRefresh);
  auto cut = cutWidgets(
      note, *d, [&](const Widget& w) { return managedBy(e, w); }, in.blocks);
  if (!cut) return Error(ErrNothingToRefresh);
  // Settings are changed only after the cut, since inserting text in the front matter would shift
  // the widget offsets.
  std::string out = std::move(*cut);
  // The map keeps its keys sorted.
  for (const auto& [key, value] : e.Settings) out = TRY(setDashboardSetting(out, key, value));
  return out;
}

// Two separate rules: an inline card whose title contains "(sample)" and starts with a known
// prefix, or one of three fixed ids still reading "vault.fields". "Steps (sample)" passes, "My
// steps (sample)" does not.
bool replaceableHealthWidget(const Widget& w) {
  if (!w.Error.empty() || !w.Source) return false;
  const std::string title = base::ToLower(w.Title);
  if (w.Source->Kind == "inline" && title.find("(sample)") != std::string::npos) {
    return std::any_of(healthSampleTitlePrefixes().begin(), healthSampleTitlePrefixes().end(),
                       [&](const std::string& p) { return base::HasPrefix(title, p); });
  }
  static const IDs legacy = {"workout-habit", "sleep-hours-chart", "daily-field-series"};
  return legacy.count(w.ID) && w.Source->Kind == "vault.fields";
}

bool isLegacyHealthGuide(const Widget& w) {
  if (w.ID != "habits-guide" || w.Type != "text") return false;
  auto it = w.Props.find("markdown");
  // The string check must come first, because get_ref throws on a value of another type.
  return it != w.Props.end() && it->is_string() &&
         it->get_ref<const std::string&>().find("Daily/") != std::string::npos;
}

bool NeedsHealthUpgrade(std::string_view note) {
  auto d = Parse(note);
  if (!d) return false;
  return std::any_of((*d)->Widgets.begin(), (*d)->Widgets.end(), replaceableHealthWidget);
}

Result<std::string> UpgradeHealthDashboard(std::string_view note) {
  const auto d = TRY(Parse(note));
  const ParsedTemplate tpl = TRY(parsedTemplate("habits-and-health"));
  IDs replaced;
  for (const Widget& w : d->Widgets) {
    if (replaceableHealthWidget(w)) replaced.insert(w.ID);
  }
  // Tested before the guides are added, so a guide alone never triggers an upgrade; this keeps the
  // result in line with NeedsHealthUpgrade.
  if (replaced.empty()) return Error(ErrNoHealthWidgets);
  for (const Widget& w : d->Widgets) {
    if (isLegacyHealthGuide(w)) replaced.insert(w.ID);
  }
  IDs kept;
  for (const Widget& w : d->Widgets) {
    if (!replaced.count(w.ID)) kept.insert(w.ID);
  }
  const Incoming in = incomingBlocks(tpl.text, *tpl.dashboard, kept);
  auto cut = cutWidgets(
      note, *d, [&](const Widget& w) { return replaced.count(w.ID) > 0; }, in.blocks);
  if (!cut) return Error(ErrNoHealthWidgets);
  return std::move(*cut);
}

}  // namespace zz::dashboard
