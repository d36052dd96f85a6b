/*
 * Proposes dashboards that fit what a set of notes holds and which services are connected. Suggest
 * has collectStats make one pass over the notes, counting open checkboxes, recent changes, tags,
 * top folders and numeric fields, and then turns the counts that reach a threshold into
 * suggestions. Tag and folder names go through safeName before they are counted, and field names
 * must pass validFieldName, since these names end up in titles and prompts. The suggestions are
 * added in a fixed order up to a cap, so their order in the code is their priority.
 */
#include "internal/dashboard/suggest.h"

#include <fmt/format.h>

#include <algorithm>
#include <set>

#include "base/text.h"
#include "internal/dashboard/schema.h"

namespace zz::dashboard {

namespace {

constexpr std::size_t kMaxSuggestions = 6;
// Counted in runes, while kMaxSlug counts bytes, which are the same as characters in a slug.
constexpr std::size_t kMaxSafeName = 40;
constexpr std::size_t kMaxSlug = 30;

bool blankChar(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r' || c == '\v'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

// An unticked checkbox line: a bullet ("-", "*", "+") or a number with "."
// or ")", at least one blank, then "[ ]".
bool openCheckbox(std::string_view line) {
  std::size_t i = 0;
  while (i < line.size() && blankChar(line[i])) ++i;
  if (i == line.size()) return false;
  if (line[i] == '-' || line[i] == '*' || line[i] == '+') {
    ++i;
  } else if (digit(line[i])) {
    while (i < line.size() && digit(line[i])) ++i;
    if (i == line.size() || (line[i] != '.' && line[i] != ')')) return false;
    ++i;
  } else {
    return false;
  }
  // Remembers where the blanks start, so that a box directly after the bullet, as in "-[ ]", is
  // refused.
  const std::size_t blanks = i;
  while (i < line.size() && blankChar(line[i])) ++i;
  if (i == blanks) return false;
  // Whatever follows the box is ignored, including a carriage return. At the end of the line
  // substr gives an empty view, which simply doesn't match.
  return line.substr(i, 3) == "[ ]";
}

int countOpenItems(std::string_view body) {
  int n = 0;
  // The bound is inclusive so that the loop ends by stepping past the size. A body without a final
  // newline still has its last line read; an empty body or one ending in a newline yields one
  // empty line, which counts nothing.
  for (std::size_t pos = 0; pos <= body.size();) {
    std::size_t nl = body.find('\n', pos);
    if (nl == std::string_view::npos) nl = body.size();
    // Cheap pre-check: a checkbox line holds "[ ]".
    const std::string_view line = body.substr(pos, nl - pos);
    if (line.find("[ ]") != std::string_view::npos && openCheckbox(line)) ++n;
    pos = nl + 1;
  }
  return n;
}

// A decimal integer or floating-point number as YAML writes one plain.
bool readsAsNumber(std::string_view s) {
  // The digits before and after the point are counted together, so "5." and ".5" are numbers while
  // "." and "-" are not.
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < s.size() && digit(s[i])) ++i, ++digits;
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && digit(s[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t from = i;
    while (i < s.size() && digit(s[i])) ++i;
    // An exponent needs digits of its own: "1e5" and "1e-5" pass, "1e" doesn't.
    if (i == from) return false;
  }
  // The whole text must be used up. The date "2024-05-02" stops at its first dash and is therefore
  // no number.
  return i == s.size();
}

// Front-matter scalars arrive as the text written; nested values as JSON.
bool numericValue(const Json& v) {
  if (v.is_number()) return true;
  return v.is_string() && readsAsNumber(v.get_ref<const std::string&>());
}

bool isDashboard(const Note& n) {
  auto it = n.Fields.find("type");
  return it != n.Fields.end() && it->is_string() && it->get_ref<const std::string&>() == "dashboard";
}

// Entries must be lower case, because the lookup lowers the field name first. The set is allocated
// once and not freed, so no destructor runs on it at exit.
const std::set<std::string, std::less<>>& ignoredFields() {
  static const auto* s = new std::set<std::string, std::less<>>{"id",      "version", "order", "weight", "columns",
                                                                "refresh", "year",    "month", "day",    "week"};
  return *s;
}

// The first folder of the note's path, made safe; empty for notes in the
// root, hidden folders and the dashboards' and templates' own folders.
std::string topFolder(std::string_view path) {
  if (base::HasPrefix(path, "/")) path.remove_prefix(1);
  const std::size_t slash = path.find('/');
  if (slash == std::string_view::npos) return {};
  const std::string_view first = path.substr(0, slash);
  if (first.empty() || first.front() == '.') return {};
  // Cleaning comes before the comparison, so the reserved names are matched in the form that would
  // be shown. It can also leave nothing, and the caller skips an empty name.
  std::string name = safeName(first);
  const std::string lower = base::ToLower(name);
  if (lower == "dashboards" || lower == "templates") return {};
  return name;
}

std::string plural(int n, std::string_view one, std::string_view many) { return std::string(n == 1 ? one : many); }

// The name is quoted here, but include goes in as it is, so callers must quote any part of it that
// comes from a note. Braces in either do no harm, as both are arguments and not the format.
std::string prompt(std::string_view name, std::string_view include) {
  return fmt::format(
      "Build me a dashboard called {} using propose_dashboard. Include {}. Lay it out so the most important number "
      "is top left, keep it to at most 8 widgets, and use plain titles a non-technical person understands.",
      base::Quote(name), include);
}

}  // namespace

void to_json(Json& j, const Suggestion& s) {
  j = Json{{"id", s.ID}, {"title", s.Title}, {"description", s.Description}, {"icon", s.Icon}, {"prompt", s.Prompt}};
}

// Keeps letters, digits and "-", "_", "." and "/", turns a run of blanks into one space and drops
// the rest, so no quote or line break from a note reaches a prompt. "Q&A: plan" becomes "QA plan".
std::string safeName(std::string_view s) {
  std::string out;
  bool inBlanks = false;
  for (std::size_t i = 0; i < s.size();) {
    std::size_t len = 1;
    // A negative rune counts as neither blank nor letter and is dropped. The loop moves on by len,
    // so len must not end up zero.
    const std::int32_t r = base::DecodeRune(s, i, len);
    const bool blank = r >= 0 && base::IsSpace(r);
    if (blank) {
      if (!inBlanks && !out.empty()) out += ' ';
    } else if (r >= 0 && (base::IsLetter(r) || base::IsDigit(r) || r == '-' || r == '_' || r == '.' || r == '/')) {
      out.append(s.substr(i, len));
    }
    inBlanks = blank;
    i += len;
  }
  out = std::string(base::TrimSpace(out));
  // Cutting by runes keeps a multi-byte letter whole. The cut may fall right after a space, hence
  // the second trim.
  if (base::RuneCount(out) > kMaxSafeName) out = std::string(base::TrimSpace(base::TruncateRunes(out, kMaxSafeName)));
  return out;
}

// Lowers the text and turns each run of other bytes into one dash: "Client Work/2024" gives
// "client-work-2024". It goes byte by byte, so non-ASCII letters become dashes as well.
std::string slug(std::string_view s) {
  const std::string lower = base::ToLower(s);
  std::string out;
  for (const char c : lower) {
    if ((c >= 'a' && c <= 'z') || digit(c)) {
      out += c;
    } else if (!out.empty() && out.back() != '-') {
      out += '-';
    }
  }
  auto trimDashes = [](std::string& t) {
    while (!t.empty() && t.back() == '-') t.pop_back();
    std::size_t lead = 0;
    while (lead < t.size() && t[lead] == '-') ++lead;
    t.erase(0, lead);
  };
  trimDashes(out);
  // Only ASCII is left by now, so cutting at a byte can't split a character. A dash that lands on
  // the 30th place is trimmed again.
  if (out.size() > kMaxSlug) {
    out.resize(kMaxSlug);
    trimDashes(out);
  }
  // A name with no ASCII letter or digit still gives an id with something after its prefix, such
  // as "tag-x".
  return out.empty() ? "x" : out;
}

// For titles only; descriptions and prompts keep the field's real name, which a query has to
// match.
std::string humanField(std::string_view name) {
  std::string out(name);
  for (char& c : out) {
    if (c == '_' || c == '-' || c == '.') c = ' ';
  }
  return out;
}

// Keeps keys counted at least min times, highest count first, at most max of them. With a:3, b:5,
// c:3, d:1, a min of 3 and a max of 2 the result is b, a.
std::vector<std::string> topKeys(const std::map<std::string, int>& counts, int min, std::size_t max) {
  std::vector<std::pair<std::string, int>> kept;
  for (const auto& [k, n] : counts) {
    if (n >= min) kept.emplace_back(k, n);
  }
  // The map is in key order already, so a stable sort by count keeps ties by key.
  std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::string> out;
  for (std::size_t i = 0; i < kept.size() && i < max; ++i) out.push_back(kept[i].first);
  return out;
}

suggestStats collectStats(const std::vector<const Note*>& notes, SysTime now) {
  suggestStats st;
  // A zero time stands for no clock, and changedThisWeek then stays 0. Without this test the week
  // would start before 1970 and nearly every note would count as changed.
  const bool haveClock = now.time_since_epoch().count() != 0;
  const SysTime weekAgo = now - std::chrono::hours(24 * 7);
  for (const Note* note : notes) {
    const Note& n = *note;
    // This comes before any counting, so neither the text nor the tags, folder or fields of these
    // notes can influence a suggestion.
    if (n.Encrypted || n.Sensitive || isDashboard(n)) continue;
    const int open = countOpenItems(n.Body);
    st.openItems += open;
    if (open > 0) ++st.notesWithOpenItems;
    if (haveClock && n.Modified.instant > weekAgo) ++st.changedThisWeek;

    // Made anew for each note, so tagCounts counts notes and not mentions: a note with both
    // "#Work" and "work" adds 1.
    std::set<std::string> seen;
    for (std::string_view tag : n.Tags) {
      if (base::HasPrefix(tag, "#")) tag.remove_prefix(1);
      const std::string name = safeName(tag);
      const std::string key = base::ToLower(name);
      if (key.empty() || !seen.insert(key).second) continue;
      ++st.tagCounts[key];
      // The first spelling met is the one shown, so it depends on the order of the notes. Each key
      // in tagCounts gets a name here, which the at() lookup in Suggest relies on.
      st.tagNames.emplace(key, name);
    }
    if (const std::string folder = topFolder(n.Path); !folder.empty()) ++st.folderCounts[folder];
    for (auto it = n.Fields.begin(); it != n.Fields.end(); ++it) {
      if (!numericValue(*it)) continue;
      const std::string& name = it.key();
      // Only the ignore list disregards case; the count is kept under the name as written, so
      // "Score" and "score" are separate fields.
      if (!validFieldName(name) || ignoredFields().count(base::AsciiLower(name))) continue;
      ++st.fieldCounts[name];
    }
  }
  return st;
}

std::vector<Suggestion> Suggest(const std::vector<const Note*>& notes, const SuggestConnections& connections,
                                SysTime now) {
  const suggestStats st = collectStats(notes, now);
  std::vector<Suggestion> out;
  // Once six are in, later ones are dropped silently. To-dos, calendar, two tags, a folder and a
  // field already make six, and then reminders, the reading room and the weekly review don't
  // appear.
  auto add = [&](Suggestion s) {
    if (out.size() < kMaxSuggestions) out.push_back(std::move(s));
  };

  if (st.openItems >= 3) {
    add({"open-todos", "My open to-dos",
         fmt::format("{} open checklist {} across {} {}, with a focus timer.", st.openItems,
                     plural(st.openItems, "item", "items"), st.notesWithOpenItems,
                     plural(st.notesWithOpenItems, "note", "notes")),
         "check-square",
         prompt("My open to-dos",
                "a big number of open checklist items, a radial gauge of checklist completion (vault.metrics, metric "
                "checklist_completion_pct), the open items themselves (vault.checklist, show items) so I can tick "
                "them off, the notes changed most recently, and a 25-minute focus timer")});
  }
  if (connections.googleCalendar) {
    add({"google-week", "My week with Google", "Today's agenda, upcoming events and open Google Tasks in one place.",
         "calendar",
         prompt("My week",
                "today's agenda and the next 7 days from my primary Google Calendar (google.calendar), my open Google "
                "Tasks (google.tasks), a count of open tasks, and a short text widget for my top three priorities")});
  }
  // At most two tags, each on three notes or more. The key is the lower-case form; the name is the
  // spelling to show.
  for (const std::string& key : topKeys(st.tagCounts, 3, 2)) {
    const std::string& name = st.tagNames.at(key);
    const int count = st.tagCounts.at(key);
    add({"tag-" + slug(key), "#" + name + " at a glance",
         fmt::format("{} notes tagged #{}: what changed lately and what is still open.", count, name), "tag",
         prompt("#" + name, fmt::format("notes with the query {}: a count, a list of the most recently changed ones, "
                                        "their open checklist items, and progress of done versus total checklist items",
                                        base::Quote("tag:" + name)))});
  }
  // Folders need five notes, more than a tag or a field, and only the fullest one is offered.
  for (const std::string& folder : topKeys(st.folderCounts, 5, 1)) {
    const int count = st.folderCounts.at(folder);
    // The query puts the folder in quotes of its own because its name may contain spaces. safeName
    // has removed quotes from the name, so it can't end them early.
    add({"folder-" + slug(folder), folder + " overview",
         fmt::format("{} notes in {}: recent changes, tags and open items.", count, folder), "folder",
         prompt(folder + " overview",
                fmt::format("notes with the query {}: a count, a table of the most recently changed notes, a bar "
                            "chart of their top tags, and their open checklist items",
                            base::Quote("folder:\"" + folder + "\"")))});
  }
  for (const std::string& field : topKeys(st.fieldCounts, 3, 1)) {
    const int count = st.fieldCounts.at(field);
    add({"field-" + slug(field), "Track " + humanField(field),
         fmt::format("{} notes record {}. See it as a chart over time.", count, field), "trending-up",
         prompt("Track " + humanField(field),
                fmt::format("the front-matter field {} over the last 30 days as an area chart (vault.fields, "
                            "showLegend true, showGrid true), its latest value as a stat panel with sparkline and "
                            "delta, and a radial gauge against a target",
                            base::Quote(field)))});
  }
  if (connections.appleReminders) {
    add({"reminders-focus", "Reminders focus", "Due and overdue Apple Reminders next to your open notes.", "bell",
         prompt("Reminders focus",
                "my due and overdue Apple Reminders (apple.reminders), a count of what is due today, the open "
                "checklist items from my notes, and a focus timer")});
  }
  // The keys are lower case, so "Clip" and "#clip" are found too, and a single such note is
  // enough.
  if (connections.webClipper && st.tagCounts.count("clip")) {
    add({"reading-room", "Reading room", "Your clipped pages, newest first, with a count to keep the pile honest.",
         "book-open",
         prompt("Reading room",
                "notes with the query \"tag:clip\": a count, a list of the newest clips, and a chart "
                "of clips saved per week")});
  }
  // Depends on no count or connection, so even an empty set of notes gets this one. Without a
  // clock it reads "0 notes".
  add({"weekly-review", "Weekly review",
       fmt::format("{} {} changed this week, completed checklists and what is coming up.", st.changedThisWeek,
                   plural(st.changedThisWeek, "note", "notes")),
       "calendar-range",
       prompt("Weekly review",
              "notes changed in the last 7 days, an area chart of daily word velocity in the style of monitoring "
              "dashboards (vault.metrics, metric words_modified_daily), checklist items done versus open this week, "
              "upcoming reminders, and a text widget with three review questions")});
  return out;
}

}  // namespace zz::dashboard
