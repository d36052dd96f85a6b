/*
 * Holds the catalogue of dashboard widget types and data sources, and checks a widget block
 * against it. decodeBlock turns the YAML body into JSON, and validateWidget then picks the
 * property list for the block's type and hands both to validateObject. From there validateValue
 * finds the checker for each property's kind in a table, and nested mappings come back to
 * validateObject, so one walk covers the whole block. A check returns at the first problem, with
 * the path of the value in its message. SchemaDocument prints the same tables as JSON, so a change
 * to a table alters both the check and the published description. The tables and patterns are
 * built on first use and only read afterwards.
 */
#include "internal/dashboard/schema.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <unordered_map>

#include <fmt/format.h>
#include <re2/re2.h>

#include "base/floatfmt.h"
#include "base/text.h"
#include "internal/dashboard/times.h"

namespace zz::dashboard {

namespace {

namespace yaml = base::yaml;
using K = PropKind;

// ---- patterns, compiled once ----

struct Pattern {
  // Kept beside the compiled form because propJson and SchemaDocument publish the pattern as text.
  std::string text;
  const RE2* re;
};

// Each accessor below calls this once, from the initialiser of a function-local static. Prop
// stores the bare RE2 pointer, so the compiled object must outlive the tables that point to it,
// and nothing deletes it.
Pattern pattern(const char* text) {
  auto* re = new RE2(text);  // lives for the program, shared read-only
  return {text, re};
}

// This pattern alone limits the id's length to 40, since the id property sets no MaxLen of its
// own.
const Pattern& idPattern() {
  static const Pattern p = pattern("^[a-z0-9-]{1,40}$");
  return p;
}
// The reserved names, such as constructor, match this pattern too, so validFieldName tests for
// them separately.
const Pattern& fieldPattern() {
  static const Pattern p = pattern("^[A-Za-z0-9_.-]{1,64}$");
  return p;
}
// The count starts with 1 to 9 and has at most four digits: 7d and 9999y match, while 0d, 07d and
// 10000d do not.
const Pattern& rangePattern() {
  static const Pattern p = pattern("^(today|yesterday|[1-9][0-9]{0,3}[dwmy])$");
  return p;
}
// A date, optionally followed by a time, which may carry seconds and then Z or an offset. An
// offset without a time does not match. Only the arrangement of digits and separators is tested,
// not the calendar.
const Pattern& countdownPattern() {
  static const Pattern p =
      pattern("^[0-9]{4}-[0-9]{2}-[0-9]{2}([T ][0-9]{2}:[0-9]{2}(:[0-9]{2})?(Z|[+-][0-9]{2}:[0-9]{2})?)?$");
  return p;
}
const Pattern& linkURLPattern() {
  static const Pattern p = pattern("^(https?://|mailto:)[^\\s]+$");
  return p;
}
const Pattern& sourceURLPattern() {
  static const Pattern p = pattern("^https://[^\\s@/?#]+(?:[/?#][^\\s]*)?$");
  return p;
}
const Pattern& spreadsheetPattern() {
  static const Pattern p = pattern("^[A-Za-z0-9_-]{1,200}$");
  return p;
}
// Dots separate the steps of the path, so data.items matches. Brackets are not in the set, so
// data[0] does not.
const Pattern& pathPattern() {
  static const Pattern p = pattern("^[A-Za-z0-9_.-]{1,200}$");
  return p;
}

// ---- table builders ----

Prop prop(std::string name, PropKind kind, std::string doc = "") {
  // Members not set here or by the calling builder keep the defaults of Prop. The checkers read
  // zero limits and empty lists as "not set".
  Prop p;
  p.Name = std::move(name);
  p.Kind = kind;
  p.Doc = std::move(doc);
  return p;
}
// Takes and returns a Prop by value, so it can wrap the result of any other builder inside a
// table.
Prop required(Prop p) {
  p.Required = true;
  return p;
}
// A maxLen of 0 does not mean unlimited: validateString and propJson both read it as 500.
Prop text(std::string name, int maxLen = 0, std::string doc = "") {
  Prop p = prop(std::move(name), K::kString, std::move(doc));
  p.MaxLen = maxLen;
  return p;
}
// Sets the two halves together: the pointer is what validateString matches with, the text is what
// propJson prints. Setting one alone would make the published schema differ from the check.
Prop patterned(Prop p, const Pattern& pat) {
  p.Pattern = pat.re;
  p.PatternText = pat.text;
  return p;
}
// IsField sends the string to validateField, which also refuses the reserved names. validateString
// returns from there, so a Pattern on such a property would not be consulted.
Prop field(std::string name, std::string doc = "") {
  Prop p = prop(std::move(name), K::kString, std::move(doc));
  p.IsField = true;
  return p;
}
// The flag applies to the items: validateStringList passes this same Prop on to validateString for
// each of them.
Prop fieldList(std::string name, int maxItems, std::string doc = "") {
  Prop p = prop(std::move(name), K::kStringList, std::move(doc));
  p.IsField = true;
  p.MaxItems = maxItems;
  return p;
}
// The bounds are inclusive. Passing 0 for both switches the range check off instead of allowing
// only zero.
Prop integer(std::string name, double lo, double hi, std::string doc = "") {
  Prop p = prop(std::move(name), K::kInteger, std::move(doc));
  p.Min = lo;
  p.Max = hi;
  return p;
}
Prop number(std::string name, double lo, double hi, std::string doc = "") {
  Prop p = prop(std::move(name), K::kNumber, std::move(doc));
  p.Min = lo;
  p.Max = hi;
  return p;
}
Prop boolean(std::string name, std::string doc = "") { return prop(std::move(name), K::kBoolean, std::move(doc)); }
Prop enumOf(std::string name, std::vector<std::string> values, std::string doc = "") {
  Prop p = prop(std::move(name), K::kEnum, std::move(doc));
  p.Enum = std::move(values);
  return p;
}

// A wide bound for numbers with no natural limit. Being non-zero, it keeps the check in
// validateRange active and gets printed as min and max in the schema.
constexpr double kT = 1e12;
// Shared by stat and gauge, so both offer the same reductions.
const std::vector<std::string> kReduce = {"last", "sum", "avg", "min", "max"};

// One entry for each widget type, holding only what the type adds to buildBaseProps. The source
// key is not listed here: the needs flag makes validateWidget add it. The order of the entries is
// the order in SchemaDocument.
std::vector<WidgetTypeSpec> buildWidgetTypes() {
  // Puts the flag before the long description for easier reading. The struct itself takes the
  // description first, so the arguments are reordered here.
  auto spec = [](std::string name, bool needs, std::string desc, std::vector<Prop> props) {
    return WidgetTypeSpec{std::move(name), std::move(desc), needs, std::move(props)};
  };
  Prop links = required(prop("links", K::kObjectList));
  links.MaxItems = 50;
  // Only the label is required, so an entry with a label and a note but no url passes.
  links.Props = {required(text("label", 120)), patterned(text("url", 2000), linkURLPattern()), text("note", 500)};
  Prop goals = prop("goals", K::kObject, "a day is done when any goal is met (health.daily rows)");
  // No goal is required, so any subset of these keys passes. Each lower bound of 0 refuses
  // negative goals, and since the upper bounds are not 0 the range check stays on.
  goals.Props = {number("steps", 0, 1000000), number("exercise_min", 0, 1440), number("workout_count", 0, 100),
                 number("active_kcal", 0, 100000), number("sleep_hours", 0, 24)};
  return {
      spec("text", false, "Markdown through the preview pipeline", {required(text("markdown", 8000))}),
      spec("stat", true, "one number with a label",
           {text("unit", 20), boolean("delta", "change against the previous period"),
            enumOf("deltaBase", {"previous", "average"},
                   "compare the latest value with the previous one (default) or with the average of the earlier ones"),
            enumOf("deltaGood", {"up", "down", "neither"},
                   "which direction is good: green for it, amber for the other; neither keeps the pill grey"),
            boolean("sparkline"), enumOf("reduce", kReduce, "series calculation when source yields multiple points"),
            number("warnAt", -kT, kT, "warning threshold"), number("critAt", -kT, kT, "critical threshold"),
            boolean("invertThresholds", "warn or critical when below threshold")}),
      spec("gauge", true, "radial arc gauge with optional warning and critical thresholds",
           {number("min", -kT, kT), number("max", -kT, kT), text("unit", 20), enumOf("reduce", kReduce),
            number("warnAt", -kT, kT), number("critAt", -kT, kT), boolean("invertThresholds")}),
      spec("chart", true, "line, area, bar, stacked bar, donut or sparkline over a series",
           {enumOf("chart", {"line", "area", "bar", "stacked-bar", "donut", "sparkline"},
                   "the one way to pick the variant; defaults to line"),
            fieldList("stackFields", 6,
                      "stacked-bar: fields that split each bar, in proportion; the bar's height is yField"),
            field("xField", "label or category field"), field("yField", "numeric value field"), text("unit", 20),
            boolean("showLegend", "show min, max, avg and last summary footer"),
            boolean("showGrid", "show horizontal reference gridlines"),
            number("threshold", -kT, kT, "horizontal reference threshold line")}),
      spec("list", true, "rows with title and subtitle", {field("titleField"), field("subtitleField")}),
      spec("table", true, "columns chosen from the source's fields", {required(fieldList("columns", 12))}),
      spec("checklist", true, "checkbox items, tickable", {}),
      spec("tasks", true, "open tasks from Google Tasks, Apple Reminders or vault checklists",
           {field("titleField"), field("dueField")}),
      spec("habit", true, "day grid and current streak for a field or tag",
           {field("field", "completion column; defaults to `done`, then `value`"), field("dateField"),
            integer("days", 7, 365), number("target", 0, kT), goals}),
      spec("progress", true, "value against a target",
           {required(number("target", -kT, kT)), enumOf("style", {"bar", "ring"}), text("unit", 20)}),
      spec("countdown", false, "time to a date",
           {required(patterned(text("date"), countdownPattern())), enumOf("unit", {"days", "hours", "minutes"})}),
      spec("timer", false, "pomodoro or interval timer",
           {enumOf("mode", {"pomodoro", "interval"}), integer("work", 1, 180, "minutes"),
            integer("break", 1, 60, "minutes")}),
      spec("agenda", true, "today's and upcoming calendar events",
           {field("titleField"), field("startField"), field("endField"), field("locationField")}),
      spec("intentions", true, "three numbered, editable intentions for the day, kept in the Daily note", {}),
      spec("scratchpad", true, "quick capture that appends timestamped bullets to the day's Daily note", {}),
      spec("links", false, "bookmarks and note links", {links}),
      spec("image", false, "a vault attachment by relative path", {required(text("path", 500)), text("alt", 200)}),
  };
}

// Accepted on a block of any type, because validateWidget starts its property list from these. The
// type's own properties are added after them, and validateObject takes the first match by name, so
// a type property with one of these names would be hidden.
std::vector<Prop> buildBaseProps() {
  return {
      required(patterned(text("id", 0, "unique within the note"), idPattern())),
      required(text("type", 0, "a catalogue type")),
      text("title", 120),
      integer("span", 1, 24, "grid columns"),
      integer("rows", 1, 12, "grid rows"),
      enumOf("icon",
             {"activity", "bar-chart", "calendar", "flame", "footprints", "gauge", "hash", "heart", "heart-pulse",
              "moon", "sunrise", "timer", "trending-up", "zap"},
             "header icon instead of the type's default"),
      enumOf("accent", {"green", "coral", "rose", "indigo", "sky", "violet", "amber"},
             "card colour for its icon, ring, bars and sparkline"),
  };
}

// The `source` key of a type that needs one: any mapping passes here and
// validateSource checks it.
Prop sourceProp() { return required(prop("source", K::kObject)); }

// The fields are name, remote flag, description, accepted keys and required keys. kind and the
// transform keys are accepted for each source without being listed. A key named here also needs an
// entry in buildSourceProps, otherwise validateObject reports it as unknown even though the kind
// lists it.
std::vector<SourceKindSpec> buildSourceKinds() {
  return {
      {"inline", false, "rows written in the block", {"rows"}, {"rows"}},
      {"vault.notes", false, "notes matching a query", {"query", "fields", "range", "dateField"}, {}},
      {"vault.fields",
       false,
       "one frontmatter field across notes, as a series",
       {"query", "field", "dateField", "range"},
       {"field"}},
      {"vault.checklist", false, "open and done checkbox counts or items", {"query", "show", "range", "due"}, {}},
      {"daily.note",
       false,
       "the Morning intentions or Scratchpad section of the day's Daily note (Daily/YYYY-MM-DD.md)",
       {"section"},
       {"section"}},
      {"agenda.today", true, "the day's calendar events and local reminders, merged in time order", {"calendar"}, {}},
      {"vault.tags", false, "tag counts", {"query"}, {}},
      {"vault.metrics",
       false,
       "built-in vault and productivity telemetry metrics",
       {"metric", "query", "range", "dateField"},
       {"metric"}},
      {"reminders", false, "local reminders", {"range"}, {}},
      {"health.daily",
       false,
       "daily health rollups from Health/Sources, merged by source priority, one row per day in the range (missing "
       "days are empty rows); private, never sent to AI",
       {"range", "metrics", "include"},
       {}},
      {"google.tasks", true, "Google Tasks in a list", {"list", "show", "range"}, {}},
      {"google.calendar", true, "Google Calendar events in a date range", {"calendar", "range"}, {}},
      {"google.sheets",
       true,
       "a named sheet or A1 range from a Google Sheet",
       {"spreadsheetId", "sheet", "range"},
       {"spreadsheetId"}},
      {"apple.reminders", true, "macOS Reminders via EventKit", {"list", "range"}, {}},
      {"web.json", true, "read-only HTTPS JSON array of objects", {"url", "path"}, {"url"}},
      {"web.csv", true, "read-only HTTPS CSV with header row", {"url"}, {"url"}},
      {"web.rss",
       true,
       "read-only HTTPS RSS or Atom feed; item links are kept only for https hosts, so a link whose host is spelled "
       "like an address is hidden",
       {"url"},
       {"url"}},
  };
}

// One shared list for all source kinds, from which validateSource picks the entries that the kind
// accepts. A key therefore has the same rules wherever it is used, except range, which
// google.sheets replaces.
std::vector<Prop> buildSourceProps() {
  Prop rows = prop("rows", K::kRows);
  // The same figure stands in validateRows as its fallback and in SchemaDocument as maxInlineRows.
  // Change them together.
  rows.MaxItems = 2000;
  Prop filter = prop("filter", K::kObjectList);
  filter.MaxItems = 10;
  // A filter needs all three keys. Its value is a scalar, so a list or null cannot be compared
  // against.
  filter.Props = {required(field("field")), required(enumOf("op", {"=", "!=", "<", ">", "<=", ">=", "contains"})),
                  required(prop("value", K::kScalar))};
  Prop sort = prop("sort", K::kObjectList);
  sort.MaxItems = 3;
  sort.Props = {required(field("field")), enumOf("dir", {"asc", "desc"})};
  return {
      required(text("kind")),
      text("query", 500, "search syntax plus folder:, tag:, title:"),
      field("field"),
      fieldList("fields", 20),
      field("dateField"),
      patterned(text("range"), rangePattern()),
      enumOf("show", {"open", "done", "total", "items"}, "vault.checklist: counts or the items"),
      enumOf("metric",
             {"notes_modified_daily", "words_modified_daily", "checklist_completion_pct", "checklist_by_note",
              "tag_distribution", "vault_totals"},
             "vault.metrics telemetry series or KPI"),
      rows,
      text("list", 200, "google.tasks or apple.reminders list name or id"),
      text("calendar", 200, "google.calendar id"),
      patterned(text("spreadsheetId", 200, "google.sheets spreadsheet id"), spreadsheetPattern()),
      text("sheet", 120, "google.sheets sheet tab name"),
      patterned(text("url", 2000, "HTTPS URL for web.* sources"), sourceURLPattern()),
      patterned(text("path", 200, "dot-separated array path inside web.json"), pathPattern()),
      fieldList("metrics", 20, "health.daily: metric keys to keep (steps, sleep_hours, ...); all when empty"),
      enumOf("include", {"daily"}, "health.daily: `daily` joins Daily/ frontmatter by date"),
      enumOf("section", {"intentions", "scratchpad"}, "daily.note: which section of the day's Daily note"),
      enumOf("due", {"today"}, "vault.checklist: only open items due today or earlier, or tagged #today"),
      filter,
      sort,
      integer("limit", 1, 2000),
      prop("groupBy", K::kGroupBy),
      enumOf("aggregate", {"count", "sum", "avg", "min", "max", "last"}),
  };
}

// google.sheets reads `range` as an A1 range, not a date range.
Prop sheetsRangeProp() {
  // Named like the shared range property because it takes that one's place in validateSource. It
  // has no pattern, since a text such as Sheet1!A1:D50 would fail rangePattern.
  return text("range", 100, "A1 range such as Sheet1!A1:D50; empty means the sheet's first rows");
}

// ---- validators ----

std::string joined(const std::vector<std::string>& v) {
  std::string out;
  for (std::size_t i = 0; i < v.size(); ++i) out += (i ? ", " : "") + v[i];
  return out;
}

// Goes by how the JSON number is stored, not by its value: one held as floating point is refused
// even when it has no fraction, such as 7.0.
bool isInteger(const Json& v) { return v.is_number_integer() || v.is_number_unsigned(); }

Result<> validateField(const std::string& s, const std::string& path) {
  if (!validFieldName(s)) return invalidWidget(fmt::format("{} is not a valid field name {}", path, Quote(s)));
  return {};
}

// Checks length first, then either the field name rules or the pattern. The limit counts
// characters, not bytes.
Result<> validateString(const std::string& s, const std::string& path, const Prop& p) {
  const std::size_t limit = p.MaxLen == 0 ? 500 : static_cast<std::size_t>(p.MaxLen);
  // A text never has more characters than bytes, so the characters are counted only when the byte
  // size exceeds the limit. With a limit of 120, a title of 130 bytes and 100 characters passes,
  // while 100 bytes pass without counting.
  if (s.size() > limit && base::RuneCount(s) > limit) {
    return invalidWidget(fmt::format("{} is longer than {} characters", path, limit));
  }
  if (p.IsField) return validateField(s, path);
  if (p.Pattern && !RE2::FullMatch(s, *p.Pattern)) {
    return invalidWidget(fmt::format("{} has an invalid value {}", path, Quote(s)));
  }
  return {};
}

Result<> validateRange(const std::string& path, double v, const Prop& p) {
  // Must come before the comparisons below: NaN is neither less than the minimum nor greater than
  // the maximum, so it would pass them.
  if (!std::isfinite(v)) return invalidWidget(fmt::format("{} must be a finite number", path));
  // Both bounds at zero mean that none were set. A minimum of 0 with a non-zero maximum, as in
  // sleep_hours, is still enforced.
  if (p.Min == 0 && p.Max == 0) return {};
  if (v < p.Min || v > p.Max) {
    return invalidWidget(fmt::format("{} must be between {} and {}", path, FormatG(p.Min), FormatG(p.Max)));
  }
  return {};
}

Result<> validateStringValue(const Json& v, const std::string& path, const Prop& p) {
  if (!v.is_string()) return invalidWidget(fmt::format("{} must be a string", path));
  return validateString(v.get_ref<const std::string&>(), path, p);
}

Result<> validateInteger(const Json& v, const std::string& path, const Prop& p) {
  if (!isInteger(v)) return invalidWidget(fmt::format("{} must be a whole number", path));
  return validateRange(path, v.get<double>(), p);
}

Result<> validateNumber(const Json& v, const std::string& path, const Prop& p) {
  if (!v.is_number()) return invalidWidget(fmt::format("{} must be a number", path));
  return validateRange(path, v.get<double>(), p);
}

Result<> validateBoolean(const Json& v, const std::string& path, const Prop&) {
  if (!v.is_boolean()) return invalidWidget(fmt::format("{} must be true or false", path));
  return {};
}

// The match is exact, including case, and a value that is not a string gets the same message as an
// unlisted one, with the allowed values spelled out.
Result<> validateEnum(const Json& v, const std::string& path, const Prop& p) {
  if (v.is_string() && std::find(p.Enum.begin(), p.Enum.end(), v.get_ref<const std::string&>()) != p.Enum.end()) {
    return {};
  }
  return invalidWidget(fmt::format("{} must be one of {}", path, joined(p.Enum)));
}

// The list is capped by MaxItems, where 0 means no cap. Each item is then checked as a string
// under the same Prop, with its index in the path, such as columns[2].
Result<> validateStringList(const Json& v, const std::string& path, const Prop& p) {
  if (!v.is_array()) return invalidWidget(fmt::format("{} must be a list", path));
  if (p.MaxItems > 0 && v.size() > static_cast<std::size_t>(p.MaxItems)) {
    return invalidWidget(fmt::format("{} has more than {} items", path, p.MaxItems));
  }
  for (std::size_t i = 0; i < v.size(); ++i) {
    const std::string item = fmt::format("{}[{}]", path, i);
    if (!v[i].is_string()) return invalidWidget(fmt::format("{} must be a string", item));
    TRY(validateString(v[i].get_ref<const std::string&>(), item, p));
  }
  return {};
}

Result<> validateNestedObject(const Json& v, const std::string& path, const Prop& p) {
  if (!v.is_object()) return invalidWidget(fmt::format("{} must be a mapping", path));
  // Without listed properties any mapping passes. The source property relies on this, because its
  // allowed keys depend on its kind and are checked later by validateSource.
  if (!p.Props.empty()) return validateObject(v, p.Props, path + ".");
  return {};
}

// Unlike validateNestedObject, this checks the items even when Props is empty, in which case any
// key in an item is unknown. The path given on ends in a dot, so a problem reads like
// links[0].url.
Result<> validateObjectList(const Json& v, const std::string& path, const Prop& p) {
  if (!v.is_array()) return invalidWidget(fmt::format("{} must be a list", path));
  if (p.MaxItems > 0 && v.size() > static_cast<std::size_t>(p.MaxItems)) {
    return invalidWidget(fmt::format("{} has more than {} items", path, p.MaxItems));
  }
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_object()) return invalidWidget(fmt::format("{}[{}] must be a mapping", path, i));
    TRY(validateObject(v[i], p.Props, fmt::format("{}[{}].", path, i)));
  }
  return {};
}

// Accepts a string, number or boolean, but not null. The length limit is fixed at 500 and does not
// follow MaxLen.
Result<> validateScalar(const Json& v, const std::string& path, const Prop&) {
  if (v.is_string()) {
    const std::string& s = v.get_ref<const std::string&>();
    if (s.size() > 500 && base::RuneCount(s) > 500) {
      return invalidWidget(fmt::format("{} is longer than {} characters", path, 500));
    }
    return {};
  }
  if (v.is_number() || v.is_boolean()) return {};
  return invalidWidget(fmt::format("{} must be a string, number or boolean", path));
}

// Wider than validateScalar: a row may hold null for a cell without a value, and a list as long as
// its items are all strings. Mappings and nested lists are refused.
Result<> validateRowValue(const Json& v, const std::string& path) {
  if (v.is_string() || v.is_number() || v.is_boolean() || v.is_null()) return {};
  if (v.is_array()) {
    for (const Json& item : v) {
      if (!item.is_string()) return invalidWidget(fmt::format("{} must be a list of strings", path));
    }
    return {};
  }
  return invalidWidget(fmt::format("{} must be a string, number, boolean or list of strings", path));
}

// Row keys are free, unlike those of a described mapping, but each must be a valid field name. The
// name is checked before its value, so a bad name is reported even if the value is wrong too.
Result<> validateRows(const Json& v, const std::string& path, const Prop& p) {
  if (!v.is_array()) return invalidWidget(fmt::format("{} must be a list", path));
  const std::size_t limit = p.MaxItems > 0 ? static_cast<std::size_t>(p.MaxItems) : 2000;
  if (v.size() > limit) return invalidWidget(fmt::format("{} has more than {} rows", path, limit));
  // Pointers into the row being checked, so sorting moves no JSON values. The vector is declared
  // outside the loop to reuse its storage from row to row.
  std::vector<const std::pair<const std::string, Json>*> keys;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!v[i].is_object()) return invalidWidget(fmt::format("{}[{}] must be a mapping", path, i));
    // Keys in byte order, so the first problem is the same on every run.
    keys.clear();
    for (const auto& kv : v[i].get_ref<const Json::object_t&>()) keys.push_back(&kv);
    std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
    for (const auto* kv : keys) {
      const std::string at = fmt::format("{}[{}].{}", path, i, kv->first);
      TRY(validateField(kv->first, at));
      TRY(validateRowValue(kv->second, at));
    }
  }
  return {};
}

// Two forms are accepted: a bare field name, or a mapping with a required field and an optional
// by.
Result<> validateGroupBy(const Json& v, const std::string& path, const Prop&) {
  if (v.is_string()) return validateField(v.get_ref<const std::string&>(), path);
  if (v.is_object()) {
    static const std::vector<Prop> props = {required(field("field")), enumOf("by", {"day", "week", "month"})};
    return validateObject(v, props, path + ".");
  }
  return invalidWidget(fmt::format("{} must be a field name or {{field, by}}", path));
}

using Validator = Result<> (*)(const Json&, const std::string&, const Prop&);

// Maps each property kind to its checker. A new PropKind needs an entry here, or validateValue
// refuses values of that kind, and a case in kindName, or the schema shows an empty kind.
const std::unordered_map<PropKind, Validator>& kindValidators() {
  static const std::unordered_map<PropKind, Validator> table = {
      {K::kString, &validateStringValue},  {K::kInteger, &validateInteger},
      {K::kNumber, &validateNumber},       {K::kBoolean, &validateBoolean},
      {K::kEnum, &validateEnum},           {K::kStringList, &validateStringList},
      {K::kObject, &validateNestedObject}, {K::kObjectList, &validateObjectList},
      {K::kScalar, &validateScalar},       {K::kRows, &validateRows},
      {K::kGroupBy, &validateGroupBy},
  };
  return table;
}

// ---- the schema document ----

Json propJson(const Prop& p) {
  // Leaves out whatever is not set, so a reader of the document must take a missing key as "no
  // such rule". Nested properties are written by recursion.
  Json j = Json::object();
  j["name"] = p.Name;
  j["kind"] = kindName(p.Kind);
  if (p.Required) j["required"] = true;
  if (!p.Enum.empty()) j["enum"] = p.Enum;
  if (!p.PatternText.empty()) j["pattern"] = p.PatternText;
  if (p.IsField) j["isField"] = true;
  // Writes the limit that is really enforced: 0 becomes 500, as in validateString, and a scalar
  // shows the 500 that validateScalar uses.
  if (p.Kind == K::kString || p.Kind == K::kStringList || p.Kind == K::kScalar) {
    j["maxLen"] = p.MaxLen == 0 ? 500 : p.MaxLen;
  }
  // The same condition as in validateRange, so bounds are published exactly when they are
  // enforced.
  if (p.Min != 0 || p.Max != 0) {
    j["min"] = p.Min;
    j["max"] = p.Max;
  }
  if (p.MaxItems > 0) j["maxItems"] = p.MaxItems;
  if (!p.Props.empty()) {
    Json list = Json::array();
    for (const Prop& c : p.Props) list.push_back(propJson(c));
    j["props"] = std::move(list);
  }
  if (!p.Doc.empty()) j["doc"] = p.Doc;
  return j;
}

Json propsJson(const std::vector<Prop>& props) {
  Json list = Json::array();
  for (const Prop& p : props) list.push_back(propJson(p));
  return list;
}

}  // namespace

std::string_view kindName(PropKind k) {
  switch (k) {
    case K::kString: return "string";
    case K::kInteger: return "integer";
    case K::kNumber: return "number";
    case K::kBoolean: return "boolean";
    case K::kEnum: return "enum";
    case K::kStringList: return "stringList";
    case K::kObject: return "object";
    case K::kObjectList: return "objectList";
    case K::kScalar: return "scalar";
    case K::kRows: return "rows";
    case K::kGroupBy: return "groupBy";
  }
  // Reached only for a value without a case above. The switch has no default, which lets a
  // compiler warn when an enumerator is left out.
  return "";
}

// Built on the first call, and C++ makes that initialisation safe across threads. Later calls
// return the same object, so references and pointers into it stay valid while the program runs.
const std::vector<WidgetTypeSpec>& widgetTypes() {
  static const std::vector<WidgetTypeSpec> t = buildWidgetTypes();
  return t;
}
const std::vector<Prop>& widgetBaseProps() {
  static const std::vector<Prop> p = buildBaseProps();
  return p;
}
const std::vector<SourceKindSpec>& sourceKinds() {
  static const std::vector<SourceKindSpec> k = buildSourceKinds();
  return k;
}
const std::vector<Prop>& sourceProps() {
  static const std::vector<Prop> p = buildSourceProps();
  return p;
}
// Accepted for each source kind in addition to the kind's own keys. Each name must also appear in
// buildSourceProps, which supplies its rules.
const std::vector<std::string>& transformKeys() {
  static const std::vector<std::string> k = {"field", "filter", "sort", "limit", "groupBy", "aggregate"};
  return k;
}

// The match is exact. The result points into the static table, so the caller must not free it, and
// it is null for an unknown kind.
const SourceKindSpec* LookupSource(std::string_view kind) {
  for (const SourceKindSpec& s : sourceKinds()) {
    if (s.Name == kind) return &s;
  }
  return nullptr;
}

// An unknown kind counts as not remote, so a false result does not prove that the kind exists.
bool IsRemoteSourceKind(std::string_view kind) {
  const SourceKindSpec* s = LookupSource(kind);
  return s && s->Remote;
}

bool validWidgetID(std::string_view id) { return RE2::FullMatch(id, *idPattern().re); }

bool linkURLShape(std::string_view url) { return RE2::FullMatch(url, *linkURLPattern().re); }

// Covers date ranges only. The A1 range of a google.sheets source does not match and must not be
// tested with this.
bool ValidRange(std::string_view range) { return RE2::FullMatch(range, *rangePattern().re); }

bool validFieldName(std::string_view name) {
  // These names have a special meaning on JavaScript objects. All three would pass the pattern
  // below, so they are refused first.
  if (name == "__proto__" || name == "constructor" || name == "prototype") return false;
  return RE2::FullMatch(name, *fieldPattern().re);
}

bool sourceURLShape(std::string_view url) { return RE2::FullMatch(url, *sourceURLPattern().re); }

// Drops the prefix because decodeBlock puts its own words in front: "yaml: unresolved alias"
// becomes "not valid YAML: unresolved alias".
std::string yamlMessage(const Error& e) {
  std::string m = e.Message();
  if (base::HasPrefix(m, "yaml: ")) m.erase(0, 6);
  return m;
}

Result<> refuseAliases(const yaml::Document& doc) {
  if (doc.hasAnchors) return invalidWidget("YAML anchors and aliases are not allowed");
  return {};
}

// Rebuilds the node tree as JSON, with timestamps turned into text by formatTime so that the
// string checkers can handle them. Other scalars go through yaml::ToJson. An error from any child
// ends the walk.
Result<Json> normaliseTimes(const yaml::Document& doc, int idx) {
  const yaml::Node& n = doc.resolve(idx);
  switch (n.kind) {
    case yaml::Kind::kScalar:
      // The tag may be in its short or its full form, and both name the same YAML type.
      if (n.tag == "!!timestamp" || n.tag == "tag:yaml.org,2002:timestamp") {
        auto t = parseYAMLTimestamp(n.text);
        if (!t) return Errorf("yaml: cannot read {} as a timestamp", Quote(n.text));
        return Json(formatTime(*t));
      }
      return yaml::ToJson(doc, idx);
    case yaml::Kind::kSequence: {
      Json arr = Json::array();
      for (int c : n.children) arr.push_back(TRY(normaliseTimes(doc, c)));
      return arr;
    }
    case yaml::Kind::kMapping: {
      Json obj = Json::object();
      auto& fields = obj.get_ref<Json::object_t&>();
      fields.reserve(n.children.size() / 2);
      // Children alternate between key and value, hence the step of two and the halved reserve
      // above. Testing i + 1 keeps the value's index within the list.
      for (std::size_t i = 0; i + 1 < n.children.size(); i += 2) {
        const yaml::Node& k = doc.resolve(n.children[i]);
        if (k.kind != yaml::Kind::kScalar) return Error("yaml: mapping key is not a scalar");
        // The key's text is used as written, whatever type YAML would give it, so a key 1 becomes
        // the name "1".
        fields.emplace_back(k.text, TRY(normaliseTimes(doc, n.children[i + 1])));
      }
      return obj;
    }
    case yaml::Kind::kAlias: break;
  }
  return Error("yaml: unresolved alias");
}

// Returns a JSON object or an error, so validateWidget can rely on having a mapping. Only the YAML
// and its outer form are checked here, not the keys.
Result<Json> decodeBlock(std::string_view body) {
  // A block is at most 64 KiB and may hold no aliases, so its node count is
  // bounded by its size; the node cap only has to let 2,000 inline rows by.
  static const yaml::Limits limits = [] {
    yaml::Limits l;
    l.maxBytes = 256 * 1024;
    // normaliseTimes recurses once per nesting level, so raising this also allows deeper recursion
    // there.
    l.maxDepth = 64;
    l.maxNodes = 256 * 1024;
    return l;
  }();
  auto doc = yaml::Parse(body, limits);
  if (!doc) return invalidWidget("not valid YAML: " + yamlMessage(doc.error()));
  // A negative root means there is no node. This must come before the root is used as an index
  // below.
  if (doc->root < 0) return invalidWidget("empty widget block");
  TRY(refuseAliases(*doc));
  if (doc->at(doc->root).kind != yaml::Kind::kMapping) return invalidWidget("a widget block must be a YAML mapping");
  auto value = normaliseTimes(*doc, doc->root);
  if (!value) return invalidWidget("not valid YAML: " + yamlMessage(value.error()));
  return std::move(*value);
}

// The single way from a property to its checker. Together with validateObject it forms the
// recursion: a mapping kind calls validateObject, which calls this again for each key.
Result<> validateValue(const Json& value, const std::string& path, const Prop& p) {
  const auto& table = kindValidators();
  auto it = table.find(p.Kind);
  if (it == table.end()) return invalidWidget(fmt::format("{} has an unsupported kind", path));
  return it->second(value, path, p);
}

// The mapping must be a JSON object, which callers establish first. Present keys are checked
// before missing ones, so a block with the misspelt key titel and no id is reported for titel.
Result<> validateObject(const Json& mapping, const std::vector<Prop>& props, std::string_view prefix) {
  std::vector<const std::pair<const std::string, Json>*> keys;
  keys.reserve(mapping.size());
  for (const auto& kv : mapping.get_ref<const Json::object_t&>()) keys.push_back(&kv);
  // Sorted by bytes, so which problem is reported first does not depend on the order in the note.
  std::sort(keys.begin(), keys.end(), [](const auto* a, const auto* b) { return a->first < b->first; });
  auto find = [&](std::string_view name) -> const Prop* {
    for (const Prop& p : props) {
      if (p.Name == name) return &p;
    }
    return nullptr;
  };
  for (const auto* kv : keys) {
    const std::string path = std::string(prefix) + kv->first;
    const Prop* p = find(kv->first);
    if (!p) return invalidWidget(fmt::format("unknown key {}", Quote(path)));
    TRY(validateValue(kv->second, path, *p));
  }
  for (const Prop& p : props) {
    // Presence is enough here: a key holding null has already failed in the loop above, since no
    // kind's checker accepts null as the value itself.
    if (p.Required && !mapping.contains(p.Name)) {
      return invalidWidget(fmt::format("missing required key {}", Quote(std::string(prefix) + p.Name)));
    }
  }
  return {};
}

// Expects a mapping. The kind is settled first because it decides which other keys are allowed. An
// empty kind is treated like a missing one.
Result<> validateSource(const Json& source) {
  const auto kindIt = source.find("kind");
  if (kindIt == source.end() || !kindIt->is_string() || kindIt->get_ref<const std::string&>().empty()) {
    return invalidWidget("source: missing required key \"kind\"");
  }
  const std::string& kind = kindIt->get_ref<const std::string&>();
  const SourceKindSpec* spec = LookupSource(kind);
  if (!spec) return invalidWidget(fmt::format("source: unknown kind {}", Quote(kind)));
  auto accepted = [&](const std::string& name) {
    return name == "kind" || std::find(spec->Keys.begin(), spec->Keys.end(), name) != spec->Keys.end() ||
           std::find(transformKeys().begin(), transformKeys().end(), name) != transformKeys().end();
  };
  // Only the accepted properties go in, so a key that belongs to another kind is reported as
  // unknown: url on a vault.tags source gives source.url.
  std::vector<Prop> props;
  for (const Prop& p : sourceProps()) {
    if (!accepted(p.Name)) continue;
    props.push_back(p.Name == "range" && kind == "google.sheets" ? sheetsRangeProp() : p);
  }
  // Checked ahead of validateObject so that the message can name the kind that needs the key. The
  // shared properties cannot mark these as required, because that differs from kind to kind.
  for (const std::string& key : spec->Required) {
    if (!source.contains(key)) {
      return invalidWidget(fmt::format("source: kind {} needs key {}", Quote(kind), Quote(key)));
    }
  }
  TRY(validateObject(source, props, "source."));
  // A rule between two keys, which a single Prop cannot express. count works without a field,
  // while sum, avg, min, max and last are refused without one. It runs after validateObject, so
  // the aggregate is already known to be a listed value.
  const auto agg = source.find("aggregate");
  if (agg != source.end() && !agg->is_null() && !(agg->is_string() && agg->get_ref<const std::string&>() == "count")) {
    const auto f = source.find("field");
    if (f == source.end() || f->is_null()) {
      return invalidWidget(fmt::format("source: aggregate {} needs a field",
                                       Quote(agg->is_string() ? agg->get<std::string>() : agg->dump())));
    }
  }
  return {};
}

// Expects the mapping that decodeBlock returns. The type is looked up first because the list of
// allowed keys depends on it, so a bad type is reported before any other problem.
Result<> validateWidget(const Json& block) {
  const auto typeIt = block.find("type");
  if (typeIt == block.end() || !typeIt->is_string() || typeIt->get_ref<const std::string&>().empty()) {
    return invalidWidget("missing required key \"type\"");
  }
  const std::string& type = typeIt->get_ref<const std::string&>();
  const auto& types = widgetTypes();
  auto spec = std::find_if(types.begin(), types.end(), [&](const WidgetTypeSpec& t) { return t.Name == type; });
  if (spec == types.end()) return invalidWidget(fmt::format("unknown widget type {}", Quote(type)));
  // A copy, since the type's properties are appended and the shared static list must stay
  // unchanged.
  std::vector<Prop> props = widgetBaseProps();
  props.insert(props.end(), spec->Props.begin(), spec->Props.end());
  // Added only for types that need data, so a source on a countdown or timer block is an unknown
  // key.
  if (spec->NeedsSource) props.push_back(sourceProp());
  TRY(validateObject(block, props, ""));
  // Must follow validateObject, which has made certain that the key exists and holds a mapping.
  if (spec->NeedsSource) TRY(validateSource(block.at("source")));
  return {};
}

// Builds a new document on each call from the tables that the checks use. The reserved names and
// the row limit near the end are written by hand and must be kept equal to validFieldName and
// validateRows.
Json SchemaDocument() {
  Json doc = Json::object();
  Json types = Json::array();
  for (const WidgetTypeSpec& t : widgetTypes()) {
    Json j = Json::object();
    j["name"] = t.Name;
    j["description"] = t.Description;
    j["needsSource"] = t.NeedsSource;
    j["props"] = propsJson(t.Props);
    types.push_back(std::move(j));
  }
  doc["widgetTypes"] = std::move(types);
  doc["widgetBaseProps"] = propsJson(widgetBaseProps());
  // Published on its own because no type lists it. A reader adds it to the types whose needsSource
  // is true.
  doc["sourceProp"] = propJson(sourceProp());
  Json kinds = Json::array();
  for (const SourceKindSpec& k : sourceKinds()) {
    Json j = Json::object();
    j["name"] = k.Name;
    j["remote"] = k.Remote;
    j["description"] = k.Description;
    j["keys"] = k.Keys;
    j["required"] = k.Required;
    kinds.push_back(std::move(j));
  }
  doc["sourceKinds"] = std::move(kinds);
  doc["sourceProps"] = propsJson(sourceProps());
  doc["transformKeys"] = transformKeys();
  // Replaces the range entry of sourceProps when the kind is google.sheets, as validateSource
  // does.
  doc["sheetsRangeProp"] = propJson(sheetsRangeProp());
  doc["fieldNamePattern"] = fieldPattern().text;
  doc["reservedFieldNames"] = Json::array({"__proto__", "constructor", "prototype"});
  doc["maxInlineRows"] = 2000;
  return doc;
}

}  // namespace zz::dashboard
