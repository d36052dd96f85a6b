/*
 * Turns a filled-in ServiceSpec into a complete dashboard note for one service.
 * BuildServiceDashboard finds the service in a fixed table and runs its builder, which cleans the
 * user's texts and returns widgets as Json values with a default title and the hosts they read
 * from. marshalDashboardMarkdown then writes the front matter, adds the widgets one by one and
 * parses the result again before handing it out. A failure at any step is returned at once, so no
 * partial note leaves this code. Apart from the constant service table and compiled patterns,
 * nothing is kept between calls.
 */
#include "internal/dashboard/service_dashboard.h"

#include <fmt/format.h>
#include <re2/re2.h>

#include <functional>
#include <map>

#include "base/text.h"
#include "base/url.h"
#include "base/yaml.h"
#include "internal/dashboard/edit.h"
#include "internal/dashboard/parse.h"
#include "internal/dashboard/schema.h"
#include "internal/dashboard/serviceurl.h"

namespace zz::dashboard {

namespace {

// Counted in bytes and before the ellipsis that userTitle adds.
constexpr std::size_t kMaxTitleBytes = 120;
// Counted in characters, without the quotes that sanitizeQueryToken may add around the token.
constexpr std::size_t kMaxQueryTokenRunes = 80;
// Equal to the schema's limit for a table's columns, where a thirteenth item is an error. Raising
// it here alone would build tables the schema refuses.
constexpr std::size_t kMaxColumns = 12;

std::string trimmed(std::string_view s) { return std::string(base::TrimSpace(s)); }

// The tag without one leading "#".
std::string bareTag(std::string_view tag) {
  // Trimming comes first, so " #work" also loses its "#". Just one is removed, and a lone "#"
  // becomes empty and counts as no tag.
  std::string t = trimmed(tag);
  if (base::HasPrefix(t, "#")) t.erase(0, 1);
  return t;
}

// A source map without its empty texts, so an unset folder, list or sheet
// never becomes an empty key.
Json src(std::string_view kind, std::initializer_list<std::pair<const char*, Json>> keys) {
  Json s = Json::object();
  s["kind"] = std::string(kind);
  for (const auto& [k, v] : keys) {
    // Only empty text is dropped, while false, 0 and empty lists stay. The type test must come
    // first, since get_ref throws on a value that is not a string.
    if (v.is_string() && v.get_ref<const std::string&>().empty()) continue;
    s[k] = v;
  }
  return s;
}

// The base is taken by value, so one shared source can be extended for several widgets without
// changing it. A key already present is overwritten, and unlike src this keeps empty texts.
Json with(Json base, std::initializer_list<std::pair<const char*, Json>> keys) {
  for (const auto& [k, v] : keys) base[k] = v;
  return base;
}

// Builds the mapping of one widget. A rows of 0 and a null source mean that the key is left out,
// as for a timer, which has no source. The props are written after the fixed keys, so a prop with
// the same name would replace one of them.
Json widget(std::string_view id, std::string_view type, std::string_view title, int span, int rows,
            std::initializer_list<std::pair<const char*, Json>> props, Json source = nullptr) {
  Json w = Json::object();
  w["id"] = std::string(id);
  w["type"] = std::string(type);
  w["title"] = std::string(title);
  w["span"] = span;
  if (rows > 0) w["rows"] = rows;
  for (const auto& [k, v] : props) w[k] = v;
  if (!source.is_null()) w["source"] = std::move(source);
  return w;
}

// The inner braces hold pairs that start with a text, which Json reads as a mapping. The result is
// a list with one mapping in it, newest modification first.
Json sortModifiedDesc() { return Json::array({Json{{"field", "modified"}, {"dir", "desc"}}}); }
// The value is the boolean false, not the text "false".
Json filterOpen() { return Json::array({Json{{"field", "done"}, {"op", "="}, {"value", false}}}); }
Json strings(const std::vector<std::string>& v) { return Json(v); }

// What a builder hands back. defaultTitle is used only when the user gave no title, and hosts
// stays empty for services that take no web address.
struct Built {
  std::string defaultTitle;
  std::vector<Json> widgets;
  std::vector<std::string> hosts;
};

using Builder = std::function<Result<Built>(const ServiceSpec&)>;

// The default title prefers the folder, then the tag, then a fixed text. The query still uses both
// when both are set.
Result<Built> buildVault(const ServiceSpec& spec) {
  const std::string folder = trimmed(spec.QueryFolder);
  const std::string tag = bareTag(spec.QueryTag);
  Built b;
  if (!folder.empty()) {
    b.defaultTitle = folder + " overview";
  } else if (!tag.empty()) {
    b.defaultTitle = "#" + tag + " hub";
  } else {
    b.defaultTitle = "Knowledge hub";
  }
  // Takes the raw spec values because buildVaultQuery does its own cleaning. With neither folder
  // nor tag it is empty, and src then leaves the query key out of every source below.
  const std::string q = buildVaultQuery(spec.QueryFolder, spec.QueryTag);
  const std::string metric = trimmed(spec.MetricField);
  // An invalid name is refused here, whereas buildSheets drops one silently. sanitizeSingleField
  // returns empty for blank and invalid alike, so the test for a non-empty metric is what tells
  // the two apart.
  if (!metric.empty() && sanitizeSingleField(metric).empty()) {
    return Errorf(ErrInvalidWidget, "invalid frontmatter field {}", base::Quote(metric));
  }
  // Three stats of span 4 fill the 12 columns set in the front matter.
  b.widgets.push_back(widget("note-count", "stat", "Matching notes", 4, 0, {},
                             src("vault.notes", {{"query", q}, {"aggregate", "count"}})));
  b.widgets.push_back(widget("open-tasks", "stat", "Open checklist items", 4, 0, {},
                             src("vault.checklist", {{"query", q}, {"field", "open"}, {"aggregate", "sum"}})));
  b.widgets.push_back(widget("updated-week", "stat", "Updated (7d)", 4, 0, {},
                             src("vault.notes", {{"query", q}, {"range", "7d"}, {"aggregate", "count"}})));
  // Exactly one of the two charts is added. Both have span 6, so the checklist of span 6 that
  // follows completes the 12 columns either way.
  if (!metric.empty()) {
    b.widgets.push_back(widget("metric-series", "chart", metric + " over time", 6, 2,
                               {{"chart", "line"}, {"xField", "date"}, {"yField", "value"}},
                               src("vault.fields", {{"query", q}, {"field", metric}, {"range", "30d"}})));
  } else {
    b.widgets.push_back(widget("top-tags", "chart", "Top tags", 6, 2,
                               {{"chart", "bar"}, {"xField", "tag"}, {"yField", "count"}},
                               src("vault.tags", {{"query", q}, {"limit", 10}})));
  }
  b.widgets.push_back(
      widget("action-items", "checklist", "Open action items", 6, 2, {},
             src("vault.checklist", {{"query", q}, {"show", "items"}, {"filter", filterOpen()}, {"limit", 15}})));
  b.widgets.push_back(widget("recent-notes", "table", "Recent notes", 12, 2,
                             {{"columns", Json::array({"title", "path", "date"})}},
                             src("vault.notes", {{"query", q}, {"sort", sortModifiedDesc()}, {"limit", 20}})));
  return b;
}

Result<Built> buildClipper(const ServiceSpec& spec) {
  std::string tag = bareTag(spec.QueryTag);
  // A blank tag, or a lone "#", falls back to "clip". The folder is optional and only narrows the
  // query further.
  if (tag.empty()) tag = "clip";
  const std::string q = buildVaultQuery(spec.QueryFolder, tag);
  Built b{"Web Clipper reading room", {}, {}};
  b.widgets.push_back(widget("clips-total", "stat", "Saved clips", 6, 0, {},
                             src("vault.notes", {{"query", q}, {"aggregate", "count"}})));
  b.widgets.push_back(widget("clips-week", "stat", "Clipped this week", 6, 0, {},
                             src("vault.notes", {{"query", q}, {"range", "7d"}, {"aggregate", "count"}})));
  b.widgets.push_back(listBlk("latest-clips", "Latest clipped articles", 7, 2, "title",
                              src("vault.notes", {{"query", q}, {"sort", sortModifiedDesc()}, {"limit", 12}}), "date"));
  b.widgets.push_back(
      widget("clip-followups", "checklist", "Reading follow-ups", 5, 2, {},
             src("vault.checklist", {{"query", q}, {"show", "items"}, {"filter", filterOpen()}, {"limit", 12}})));
  // The url is requested through fields as well as listed in columns, so that the source is asked
  // for the value the table shows.
  b.widgets.push_back(
      widget("clips-library", "table", "Clipped archive", 12, 2, {{"columns", Json::array({"title", "url", "date"})}},
             src("vault.notes",
                 {{"query", q}, {"fields", Json::array({"url"})}, {"sort", sortModifiedDesc()}, {"limit", 25}})));
  return b;
}

std::string calendarOf(const ServiceSpec& spec) {
  // "primary" is the name Google Calendar gives to the user's main calendar.
  std::string cal = trimmed(spec.Calendar);
  return cal.empty() ? "primary" : cal;
}

// The id is fixed, so a second timer in the same dashboard would repeat it. Span 4 lets it stand
// beside two stats of span 4.
Json timer(std::string_view title) {
  return widget("focus-timer", "timer", title, 4, 1, {{"mode", "pomodoro"}, {"work", 25}, {"break", 5}});
}

Result<Built> buildCalendar(const ServiceSpec& spec) {
  const std::string label = trimmed(spec.CalendarLabel);
  const std::string cal = calendarOf(spec);
  Built b;
  // The label affects the title only; the sources use cal. "Work" gives "Calendar - Work", while a
  // blank label or "Primary" in any letter case gives "Google Calendar".
  b.defaultTitle = !label.empty() && !base::EqualFold(label, "primary") ? "Calendar - " + label : "Google Calendar";
  b.widgets.push_back(widget("events-today-count", "stat", "Events today", 4, 0, {},
                             src("google.calendar", {{"calendar", cal}, {"range", "today"}, {"aggregate", "count"}})));
  b.widgets.push_back(widget("events-week-count", "stat", "Next 7 days", 4, 0, {},
                             src("google.calendar", {{"calendar", cal}, {"range", "7d"}, {"aggregate", "count"}})));
  b.widgets.push_back(timer("Meeting prep timer"));
  b.widgets.push_back(widget("today-agenda", "agenda", "Today's schedule", 7, 2, {},
                             src("google.calendar", {{"calendar", cal}, {"range", "today"}})));
  b.widgets.push_back(listBlk("week-schedule", "Upcoming (7 days)", 5, 2, "title",
                              src("google.calendar", {{"calendar", cal}, {"range", "7d"}, {"limit", 20}}), "date"));
  return b;
}

Result<Built> buildTasks(const ServiceSpec& spec) {
  const std::string label = trimmed(spec.TaskListLabel);
  // The list selects the tasks and the label only names them in the title. A blank list is dropped
  // by src, so the sources then carry no list key.
  const std::string list = trimmed(spec.TaskList);
  Built b;
  b.defaultTitle = label.empty() ? "Google Tasks" : "Tasks - " + label;
  b.widgets.push_back(widget("open-count", "stat", "Open tasks", 6, 0, {},
                             src("google.tasks", {{"list", list}, {"show", "open"}, {"aggregate", "count"}})));
  b.widgets.push_back(
      widget("due-week", "stat", "Due in 7 days", 6, 0, {},
             src("google.tasks", {{"list", list}, {"show", "open"}, {"range", "7d"}, {"aggregate", "count"}})));
  b.widgets.push_back(widget("open-tasks", "tasks", "Open tasks", 8, 2, {},
                             src("google.tasks", {{"list", list}, {"show", "open"}, {"limit", 30}})));
  b.widgets.push_back(listBlk("completed-tasks", "Recently completed", 4, 2, "title",
                              src("google.tasks", {{"list", list}, {"show", "done"}, {"limit", 15}}), "due"));
  return b;
}

Result<Built> buildWorkspace(const ServiceSpec& spec) {
  const std::string cal = calendarOf(spec);
  const std::string list = trimmed(spec.TaskList);
  Built b{"Google Calendar and Tasks", {}, {}};
  b.widgets.push_back(widget("today-agenda", "agenda", "Today's calendar", 6, 2, {},
                             src("google.calendar", {{"calendar", cal}, {"range", "today"}})));
  b.widgets.push_back(widget("open-google-tasks", "tasks", "Open Google Tasks", 6, 2, {},
                             src("google.tasks", {{"list", list}, {"show", "open"}, {"limit", 25}})));
  b.widgets.push_back(listBlk("upcoming-events", "Next 7 days on calendar", 8, 2, "title",
                              src("google.calendar", {{"calendar", cal}, {"range", "7d"}, {"limit", 15}}), "date"));
  b.widgets.push_back(widget("open-task-count", "stat", "Open tasks", 4, 0, {},
                             src("google.tasks", {{"list", list}, {"show", "open"}, {"aggregate", "count"}})));
  // The one vault widget of this dashboard. It has no query, so just the range and the limit
  // narrow it.
  b.widgets.push_back(listBlk("notes-today", "Notes touched today", 4, 1, "title",
                              src("vault.notes", {{"range", "today"}, {"sort", sortModifiedDesc()}, {"limit", 5}}),
                              "path"));
  return b;
}

Result<Built> buildSheets(const ServiceSpec& spec) {
  // TRY returns the first failure to the caller, so a bad spreadsheet is reported before bad
  // column names.
  const std::string id = TRY(ExtractSpreadsheetID(spec.Spreadsheet));
  const std::vector<std::string> columns = TRY(sanitizeColumnNames(spec.Columns, {"name", "value"}));
  const std::string sheet = trimmed(spec.Sheet);
  const std::string range = trimmed(spec.Range);
  // An invalid value field becomes empty and is treated like one left blank: the two metric stats
  // and the chart are left out.
  const std::string value = sanitizeSingleField(spec.ValueField);
  std::string label = sanitizeSingleField(spec.LabelField);
  // front() has an element here, because sanitizeColumnNames succeeds only with at least one name
  // when its defaults are not empty.
  if (label.empty()) label = columns.front();
  // Shared by all widgets of this dashboard, each adding its own keys through with. A blank sheet
  // or range is left out.
  const Json base = src("google.sheets", {{"spreadsheetId", id}, {"sheet", sheet}, {"range", range}});
  Built b;
  b.defaultTitle = sheet.empty() ? "Google Sheet" : "Sheet - " + sheet;
  // Alone in its row the count takes all 12 columns. With a value field it shrinks to 4 and the
  // two metric stats take the other 8.
  b.widgets.push_back(
      widget("row-count", "stat", "Rows", value.empty() ? 12 : 4, 0, {}, with(base, {{"aggregate", "count"}})));
  if (!value.empty()) {
    b.widgets.push_back(widget("metric-total", "stat", "Total " + value, 4, 0, {},
                               with(base, {{"field", value}, {"aggregate", "sum"}})));
    b.widgets.push_back(widget("metric-latest", "stat", "Latest " + value, 4, 0, {},
                               with(base, {{"field", value}, {"aggregate", "last"}})));
    b.widgets.push_back(widget("sheet-chart", "chart", value + " by " + label, 12, 2,
                               {{"chart", "bar"}, {"xField", label}, {"yField", value}}, with(base, {{"limit", 30}})));
  }
  b.widgets.push_back(widget("sheet-table", "table", "Sheet rows", 12, 3, {{"columns", strings(columns)}},
                             with(base, {{"limit", 100}})));
  return b;
}

Result<Built> buildReminders(const ServiceSpec& spec) {
  // There is no separate label for this service, so the list name serves both the title and the
  // sources.
  const std::string list = trimmed(spec.ReminderList);
  Built b;
  b.defaultTitle = list.empty() ? "Apple Reminders" : "Reminders - " + list;
  b.widgets.push_back(widget("open-reminders-count", "stat", "Open reminders", 4, 0, {},
                             src("apple.reminders", {{"list", list}, {"aggregate", "count"}})));
  b.widgets.push_back(widget("due-week-count", "stat", "Due in 7 days", 4, 0, {},
                             src("apple.reminders", {{"list", list}, {"range", "7d"}, {"aggregate", "count"}})));
  b.widgets.push_back(timer("Focus sprint"));
  b.widgets.push_back(widget("open-reminders", "tasks", "Open reminders", 7, 2, {},
                             src("apple.reminders", {{"list", list}, {"limit", 25}})));
  b.widgets.push_back(listBlk("due-soon", "Upcoming (7 days)", 5, 2, "title",
                              src("apple.reminders", {{"list", list}, {"range", "7d"}, {"limit", 15}}), "date"));
  return b;
}

Result<Built> buildFeed(const ServiceSpec& spec) {
  const ServiceURL u = TRY(validateServiceHTTPSURL(spec.URL));
  // The same host goes into the title and into hosts, which become allowHosts in the front matter.
  // The sources use u.url, the address as the check returned it, not the text the user typed.
  Built b{"Feed - " + u.hostPort, {}, {u.hostPort}};
  b.widgets.push_back(
      widget("feed-count", "stat", "Feed items", 4, 0, {}, src("web.rss", {{"url", u.url}, {"aggregate", "count"}})));
  b.widgets.push_back(listBlk("latest-headlines", "Latest items", 8, 2, "title",
                              src("web.rss", {{"url", u.url}, {"limit", 15}}), "date"));
  b.widgets.push_back(widget("feed-table", "table", "All feed entries", 12, 2,
                             {{"columns", Json::array({"title", "date", "url"})}},
                             src("web.rss", {{"url", u.url}, {"limit", 30}})));
  return b;
}

// Makes one builder for both web.json and web.csv, since they differ only in the kind and the
// path. The returned function keeps its own copy of kind, because it is stored in the service
// table and outlives this call.
Builder dataFileBuilder(std::string kind) {
  return [kind = std::move(kind)](const ServiceSpec& spec) -> Result<Built> {
    const ServiceURL u = TRY(validateServiceHTTPSURL(spec.URL));
    std::string path;
    // For web.csv the path stays empty, so a JSONPath in the spec is ignored and src writes no
    // path key.
    if (kind == "web.json") {
      path = trimmed(spec.JSONPath);
      static const RE2 pathPattern("[A-Za-z0-9_.-]{1,200}");
      // A blank path is allowed and simply left out. Otherwise the whole text must match, so
      // "data.items" passes and "data items" is refused for its space.
      if (!path.empty() && !RE2::FullMatch(path, pathPattern)) {
        return Errorf(ErrInvalidWidget, "invalid JSON path {}", base::Quote(path));
      }
    }
    const std::vector<std::string> columns = TRY(sanitizeColumnNames(spec.Columns, {"title", "value"}));
    const Json base = src(kind, {{"url", u.url}, {"path", path}});
    Built b{"Live data - " + u.hostPort, {}, {u.hostPort}};
    b.widgets.push_back(widget("row-count", "stat", "Records", 4, 0, {}, with(base, {{"aggregate", "count"}})));
    // The first column serves as the title of each list entry, which is "title" when no columns
    // were given. The empty last argument leaves the subtitle out.
    b.widgets.push_back(
        listBlk("data-preview", "Latest entries", 8, 2, columns.front(), with(base, {{"limit", 10}}), ""));
    b.widgets.push_back(widget("data-table", "table", "Live dataset", 12, 3, {{"columns", strings(columns)}},
                               with(base, {{"limit", 100}})));
    return b;
  };
}

// refresh is written unchanged into the dashboard settings of the note.
struct ServiceEntry {
  Builder build;
  const char* refresh;
};

// Built on first use and never destroyed, so references to it stay valid until the program ends.
// Keys are matched exactly, including letter case. The three web services refresh every 15 minutes
// and the others every 5.
const std::map<std::string, ServiceEntry, std::less<>>& services() {
  static const auto* table = new std::map<std::string, ServiceEntry, std::less<>>{
      {"vault.knowledge", {buildVault, "5m"}},
      {"web-clipper", {buildClipper, "5m"}},
      {"google.calendar", {buildCalendar, "5m"}},
      {"google.tasks", {buildTasks, "5m"}},
      {"google.workspace", {buildWorkspace, "5m"}},
      {"google.sheets", {buildSheets, "5m"}},
      {"apple.reminders", {buildReminders, "5m"}},
      {"web.rss", {buildFeed, "15m"}},
      {"web.json", {dataFileBuilder("web.json"), "15m"}},
      {"web.csv", {dataFileBuilder("web.csv"), "15m"}},
  };
  return *table;
}

// A blank title comes back empty, which tells the caller to use the default. A title of 121 ASCII
// letters is cut to 120 and gains the three bytes of the ellipsis, 123 in all. Default titles do
// not pass through here.
std::string userTitle(std::string_view title) {
  std::string t = trimmed(title);
  if (t.size() <= kMaxTitleBytes) return t;
  return std::string(base::TruncateBytes(t, kMaxTitleBytes)) + "…";
}

}  // namespace

// Called by the Json library when a value is converted to a ServiceSpec. A missing or null key
// leaves the field as it was, while a value of the wrong type throws.
void from_json(const Json& j, ServiceSpec& s) {
  auto text = [&](const char* key, std::string& out) {
    if (auto it = j.find(key); it != j.end() && !it->is_null()) out = it->get<std::string>();
  };
  text("service", s.Service);
  text("title", s.Title);
  text("calendar", s.Calendar);
  text("calendarLabel", s.CalendarLabel);
  text("taskList", s.TaskList);
  text("taskListLabel", s.TaskListLabel);
  text("spreadsheet", s.Spreadsheet);
  text("sheet", s.Sheet);
  text("range", s.Range);
  // The whole list is converted at once, so one item that is not a string throws.
  if (auto it = j.find("columns"); it != j.end() && !it->is_null()) s.Columns = it->get<std::vector<std::string>>();
  text("labelField", s.LabelField);
  text("valueField", s.ValueField);
  text("reminderList", s.ReminderList);
  text("url", s.URL);
  text("jsonPath", s.JSONPath);
  text("queryFolder", s.QueryFolder);
  text("queryTag", s.QueryTag);
  text("metricField", s.MetricField);
}

// Writes every key, empty ones included. The names must stay the same as in from_json, or a spec
// written out and read back would lose fields.
void to_json(Json& j, const ServiceSpec& s) {
  j = Json{{"service", s.Service},
           {"title", s.Title},
           {"calendar", s.Calendar},
           {"calendarLabel", s.CalendarLabel},
           {"taskList", s.TaskList},
           {"taskListLabel", s.TaskListLabel},
           {"spreadsheet", s.Spreadsheet},
           {"sheet", s.Sheet},
           {"range", s.Range},
           {"columns", s.Columns},
           {"labelField", s.LabelField},
           {"valueField", s.ValueField},
           {"reminderList", s.ReminderList},
           {"url", s.URL},
           {"jsonPath", s.JSONPath},
           {"queryFolder", s.QueryFolder},
           {"queryTag", s.QueryTag},
           {"metricField", s.MetricField}};
}

Result<ServiceDashboard> BuildServiceDashboard(const ServiceSpec& spec) {
  const std::string service = trimmed(spec.Service);
  const auto it = services().find(service);
  if (it == services().end()) {
    // The message is the error's own text followed by the quoted name, after trimming.
    return Error(ErrUnsupportedService).WrapAs(fmt::format("{} {}", ErrUnsupportedService.text, base::Quote(service)));
  }
  const Built b = TRY(it->second.build(spec));
  // The user's title wins when anything is left after trimming. The builder has already run, so
  // its errors are reported whatever the title is.
  std::string title = userTitle(spec.Title);
  if (title.empty()) title = b.defaultTitle;
  std::string md = TRY(marshalDashboardMarkdown(title, it->second.refresh, b.hosts, b.widgets));
  // The title is moved only now, after marshalDashboardMarkdown has read it.
  return ServiceDashboard{std::move(title), std::move(md), b.hosts};
}

// Accepts either a full https address or the bare ID. A path of /spreadsheets/d/abc-1/edit gives
// "abc-1", and the text "abc-1" gives the same.
Result<std::string> ExtractSpreadsheetID(std::string_view address) {
  static const RE2 idPattern("[A-Za-z0-9_-]{1,200}");
  static const RE2 pathPattern("/spreadsheets/d/([A-Za-z0-9_-]{1,200})");
  const std::string s = trimmed(address);
  auto fail = [](std::string_view what) { return Error::Because(ErrInvalidWidget, what); };
  if (s.empty()) return fail("spreadsheet URL or ID is required");
  const std::string lower = base::AsciiLower(s);
  // Starts as the whole text for the bare ID case and is replaced by the matched part when the
  // text is an address.
  std::string candidate = s;
  if (base::HasPrefix(lower, "http://")) return fail("Google Sheets URL must use https://");
  if (base::HasPrefix(lower, "https://")) {
    auto u = base::ParseURL(s);
    if (!u) return fail("invalid Google Sheets URL");
    if (!RE2::PartialMatch(u->path, pathPattern, &candidate)) return fail("could not find spreadsheet ID in URL");
  }
  // This is the main check for a bare ID. An address typed without its scheme ends here too and
  // fails because of its slashes.
  if (!RE2::FullMatch(candidate, idPattern)) return fail("invalid Google Sheets workbook ID");
  return candidate;
}

std::string sanitizeQueryToken(std::string_view s) {
  std::string kept;
  for (const char c : base::TrimSpace(s)) {
    // The cast matters: where char is signed, the bytes of non-ASCII letters are negative and
    // would be dropped as control characters. Quotes and backticks go because the token may be
    // wrapped in quotes below, and a quote inside would end it early.
    if (static_cast<unsigned char>(c) < 0x20 || c == '"' || c == '`') continue;
    kept += c;
  }
  std::string out = kept;
  // Trimmed again because the cut can fall just after a space.
  if (base::RuneCount(kept) > kMaxQueryTokenRunes) out = trimmed(base::TruncateRunes(kept, kMaxQueryTokenRunes));
  // Quoting comes last, so the cut cannot remove the closing quote. Daily Notes becomes "Daily
  // Notes" with quotes, while a single word stays bare.
  if (out.find(' ') != std::string::npos) out = "\"" + out + "\"";
  return out;
}

// Folder "Daily Notes" and tag "#work" give folder:"Daily Notes" tag:work. A part that is empty
// after cleaning is left out together with its prefix, and with both empty the query is empty. The
// tag may be passed with its "#".
std::string buildVaultQuery(std::string_view folder, std::string_view tag) {
  const std::string f = sanitizeQueryToken(folder);
  const std::string t = sanitizeQueryToken(bareTag(tag));
  std::string q;
  if (!f.empty()) q = "folder:" + f;
  if (!t.empty()) q += (q.empty() ? "tag:" : " tag:") + t;
  return q;
}

// Blank and invalid names both come back empty. A caller that must report an invalid name has to
// test for a blank one itself.
std::string sanitizeSingleField(std::string_view s) {
  std::string t = trimmed(s);
  return validFieldName(t) ? t : std::string();
}

// Keeps the order of the first appearance and skips invalid and repeated names. The input " name
// ", "bad name", "name", "x" gives name and x. The result is empty only when defaults is empty.
Result<std::vector<std::string>> sanitizeColumnNames(const std::vector<std::string>& columns,
                                                     const std::vector<std::string>& defaults) {
  std::vector<std::string> taken;
  bool allBlank = true;
  for (const std::string& c : columns) {
    // Looks at the raw text before the name is checked, so that a list left blank can be told from
    // one whose names are all invalid.
    if (!base::TrimSpace(c).empty()) allBlank = false;
    const std::string name = sanitizeSingleField(c);
    if (name.empty() || std::find(taken.begin(), taken.end(), name) != taken.end()) continue;
    taken.push_back(name);
    // Names after the twelfth valid one are dropped without an error.
    if (taken.size() == kMaxColumns) break;
  }
  if (!taken.empty()) return taken;
  // Reached only when no valid name was found. An empty list or one of blanks gets the defaults,
  // while "bad name" alone is an error, so the user learns that the input was not used.
  if (allBlank) return defaults;
  return Error(ErrInvalidWidget)
      .WrapAs(std::string(ErrInvalidWidget.text) +
              ": column names must use letters, digits, underscores, dots, or hyphens");
}

// An empty field name leaves its key out of the widget instead of writing an empty text, which is
// not a valid field name.
Json listBlk(std::string_view id, std::string_view title, int span, int rows, std::string_view titleField, Json source,
             std::string_view subtitleField) {
  Json w = widget(id, "list", title, span, rows, {}, std::move(source));
  if (!titleField.empty()) w["titleField"] = std::string(titleField);
  if (!subtitleField.empty()) w["subtitleField"] = std::string(subtitleField);
  return w;
}

Result<std::string> marshalDashboardMarkdown(std::string_view title, std::string_view refresh,
                                             const std::vector<std::string>& hosts, const std::vector<Json>& widgets) {
  // Sorted keys make the text independent of the order in which the builders set them.
  const base::yaml::BlockStyle style{.indent = 4, .sortKeys = true};
  Json settings = Json::object();
  // The grid width that the builders' spans are chosen for, such as 4 + 4 + 4 or 7 + 5.
  settings["columns"] = 12;
  settings["refresh"] = std::string(refresh);
  if (!hosts.empty()) settings["allowHosts"] = hosts;
  Json front = Json::object();
  front["title"] = std::string(title);
  front["type"] = "dashboard";
  front["dashboard"] = std::move(settings);
  // The closing "---" has to start its own line, so this relies on the emitted block ending with a
  // newline.
  std::string note = "---\n" + TRY(base::yaml::EmitBlock(front, style)) + "---\n";
  for (const Json& w : widgets) {
    const std::string block = TRY(base::yaml::EmitBlock(w, style));
    // Each pass replaces the note with the one that includes the new widget, so widgets are handed
    // over in the builder's order. One that cannot be added ends the whole build.
    note = TRY(UpsertWidgetAfter(note, block, ""));
  }
  // The finished text is read back, so a mistake in a builder or a value the parser rejects
  // becomes an error here instead of a broken note.
  const auto d = TRY(Parse(note));
  if (!d->Problems.empty()) {
    std::string joined;
    // All problems are reported together, separated by "; ", unlike the widget errors below, where
    // the first one ends the check.
    for (const std::string& p : d->Problems) joined += (joined.empty() ? "" : "; ") + p;
    return Errorf("generated dashboard has problems: {}", joined);
  }
  if (!d->Loose.empty()) return Error(ErrLooseText);
  // A widget can carry its own error even when the dashboard lists no problems, so each one is
  // looked at. The message names the widget by its ID.
  for (const Widget& w : d->Widgets) {
    if (!w.Error.empty()) return Errorf("generated widget {}: {}", w.ID, w.Error);
  }
  return note;
}

}  // namespace zz::dashboard
