/*
 * Turns a tool call from the assistant into a consent question: a title, a lead sentence, perhaps
 * a warning, some rows and a block of details. buildToolPrompt parses the payload and looks the
 * tool name up in a static table of builders. A builder that lacks an argument it needs returns
 * nullopt, and the generic prompt takes its place. Builders record the arguments they have put in
 * rows as `covered` and those replaced by a sentence as `omitted`; renderToolDetails then prints
 * the rest, so both must be filled in before it runs.
 */
#include "internal/app/aitools/tool_prompts.h"

#include <algorithm>
#include <climits>
#include <functional>
#include <optional>

#include <fmt/format.h>

#include "base/floatfmt.h"
#include "base/text.h"
#include "internal/aitools/safe_text.h"
#include "internal/dashboard/parse.h"

namespace zz::app {

using aitools::printableCode;
using aitools::printableLine;
using aitools::sanitizeToolName;
using aitools::stripControlAndFormat;

namespace {

constexpr std::size_t kShortTitleRunes = 48;
// Objects and mixed lists are opened at depths 0, 1 and 2; from depth 3 on they print as one line
// of JSON, which also bounds the recursion between writeDetail and writeListDetail.
constexpr int kExpandedDepth = 3;

using Args = Json;  // a JSON object
using Builder = std::function<std::optional<ToolPrompt>(const Args&, const DashboardParser*)>;

bool asciiLower(char c) { return c >= 'a' && c <= 'z'; }
bool asciiUpper(char c) { return c >= 'A' && c <= 'Z'; }

// The text of a key whose value is a JSON string (null counts as "").
std::optional<std::string> stringArg(const Args& args, const char* key) {
  // A missing key and a value of another type both give nullopt, which a builder with a required
  // argument passes on so that the call gets the generic prompt.
  auto it = args.find(key);
  if (it == args.end()) return std::nullopt;
  if (it->is_null()) return std::string();
  if (!it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Trimming is just for the test: the value comes back with its own spaces.
std::optional<std::string> nonBlankArg(const Args& args, const char* key) {
  auto v = stringArg(args, key);
  if (!v || base::TrimSpace(*v).empty()) return std::nullopt;
  return v;
}

std::string name(const std::string& path) { return shortTitle(noteName(path)); }

std::string row(std::string_view label, const std::string& value) { return std::string(label) + printableLine(value); }

// Keys in ascending byte order.
std::vector<std::string> sortedKeys(const Json& obj) {
  std::vector<std::string> keys;
  for (auto it = obj.begin(); it != obj.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  return keys;
}

std::string compactJSON(const Json& v) { return base::DumpJson(v); }

// Takes values that oneLineScalar accepts, since whatever is not a boolean or a number is read as
// a string. Booleans in a joined list read true or false, while writeDetail words a lone one as
// yes or no.
std::string scalarText(const Json& v) {
  if (v.is_boolean()) return v.get<bool>() ? "true" : "false";
  if (v.is_number()) return base::FormatG(v.get<double>());
  return printableLine(v.get<std::string>());
}

bool hasLineBreak(const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; }

// Null is not accepted, so a list such as [1, null] is numbered item by item instead of joined on
// one line.
bool oneLineScalar(const Json& v) {
  return v.is_boolean() || v.is_number() || (v.is_string() && !hasLineBreak(v.get<std::string>()));
}

void writeDetail(std::string& out, int depth, const std::string& label, const Json& v);

// Puts the label on its own line and the text below it, four spaces further in. At depth 0 the
// text "a\n\nb" becomes "    a", an empty line and "    b"; empty lines get no indent, so no
// trailing spaces are written.
void writeTextDetail(std::string& out, const std::string& indent, const std::string& label, const std::string& text) {
  out += indent + label + ":\n";
  const std::string shown = printableCode(text);
  std::size_t start = 0;
  // The test is <= so that text ending in a line break still yields its last, empty line. Setting
  // start to end + 1 after the final piece moves it past size() and ends the loop.
  while (start <= shown.size()) {
    std::size_t end = shown.find('\n', start);
    if (end == std::string::npos) end = shown.size();
    std::string_view line(shown.data() + start, end - start);
    if (!line.empty()) out += indent + "    " + std::string(line);
    out += '\n';
    start = end + 1;
  }
}

void writeListDetail(std::string& out, int depth, const std::string& indent, const std::string& label,
                     const Json& list) {
  // Must come before the all_of test, which is true for an empty list and would print a label with
  // nothing after it.
  if (list.empty()) {
    out += indent + label + ": (none)\n";
    return;
  }
  if (std::all_of(list.begin(), list.end(), oneLineScalar)) {
    std::string joined;
    for (const auto& e : list) {
      if (!joined.empty()) joined += ", ";
      joined += scalarText(e);
    }
    out += indent + label + ": " + joined + "\n";
    return;
  }
  // Checked after the joined form, so a list of plain scalars stays readable at any depth and just
  // the mixed or nested ones fall back to JSON.
  if (depth >= kExpandedDepth) {
    out += indent + label + ": " + printableLine(compactJSON(list)) + "\n";
    return;
  }
  out += indent + label + ":\n";
  int n = 0;
  // Items have no keys, so their position, counted from 1, serves as the label: [{"id": 7}] under
  // "Event" prints "Event:", then "1:" and, one level deeper, "ID: 7".
  for (const auto& e : list) writeDetail(out, depth + 1, std::to_string(++n), e);
}

// Writes one argument and whatever is nested in it, each level indented by four spaces. For the
// key "start" with {"dateTime": "9:00"} it writes "Starts:" and below it "    Time: 9:00", because
// nested keys go through argLabel too. An empty object, or one at the depth limit, fails the
// object test and ends in the last branch as JSON.
void writeDetail(std::string& out, int depth, const std::string& label, const Json& v) {
  const std::string indent(static_cast<std::size_t>(depth) * 4, ' ');
  if (v.is_null()) {
    out += indent + label + ": (none)\n";
  } else if (v.is_boolean()) {
    out += indent + label + ": " + (v.get<bool>() ? "yes" : "no") + "\n";
  } else if (v.is_string()) {
    const auto& s = v.get_ref<const std::string&>();
    if (hasLineBreak(s)) {
      writeTextDetail(out, indent, label, s);
    } else {
      out += indent + label + ": " + printableLine(s) + "\n";
    }
  } else if (v.is_array()) {
    writeListDetail(out, depth, indent, label, v);
  } else if (v.is_object() && !v.empty() && depth < kExpandedDepth) {
    out += indent + label + ":\n";
    for (const auto& k : sortedKeys(v)) writeDetail(out, depth + 1, argLabel(k), v[k]);
  } else if (v.is_number()) {
    // Integers go through the JSON dump, which keeps their digits exact; passing them through a
    // double would round large ids.
    out += indent + label + ": " + (v.is_number_float() ? base::FormatG(v.get<double>()) : compactJSON(v)) + "\n";
  } else {
    out += indent + label + ": " + printableLine(compactJSON(v)) + "\n";
  }
}

// Prints the arguments the prompt has not dealt with, in key order so that the same call reads the
// same each time. Keys that no builder knows about appear here, which is how an unexpected
// argument still reaches the user.
std::string renderToolDetails(const Args& args, const ToolPrompt& p) {
  std::string out;
  for (const auto& key : sortedKeys(args)) {
    // `covered` is tested first, so a key in both sets prints nothing, not even its `omitted`
    // sentence.
    if (p.covered.count(key)) continue;
    if (auto it = p.omitted.find(key); it != p.omitted.end()) {
      out += it->second + "\n";
      continue;
    }
    writeDetail(out, 0, argLabel(key), args[key]);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

ToolPrompt simple(std::string title, std::string lead, std::string warning = "", bool careful = false) {
  ToolPrompt p;
  p.title = std::move(title);
  p.lead = std::move(lead);
  p.warning = std::move(warning);
  p.careful = careful;
  return p;
}

// The strings are captured by copy because the builder is kept in a static table long after these
// parameters are gone. The arguments are not looked at and nothing is marked covered, so they are
// all listed in the details.
Builder simplePrompt(std::string title, std::string lead, std::string warning = "", bool careful = false) {
  return [=](const Args&, const DashboardParser*) -> std::optional<ToolPrompt> {
    return simple(title, lead, warning, careful);
  };
}

// One required text argument: its short form in the title, its row labelled
// by the key.
Builder namedCreatePrompt(const char* key, const char* titleFormat, std::string lead) {
  // `key` and `titleFormat` are captured as bare pointers, so they must be string literals or
  // otherwise outlive the builder.
  return [=](const Args& a, const DashboardParser*) -> std::optional<ToolPrompt> {
    auto v = nonBlankArg(a, key);
    if (!v) return std::nullopt;
    // The format is chosen at run time, hence fmt::runtime, and needs a single {}. The model's
    // text is passed as a value, so braces in it are not read as placeholders. With the title
    // "Budget", create_doc asks “Create the Google Doc “Budget”?” and shows the row "Title:
    // Budget".
    ToolPrompt p = simple(fmt::format(fmt::runtime(titleFormat), shortTitle(*v)), lead);
    p.rows = {row(argLabel(key) + ": ", *v)};
    p.covered = {key};
    return p;
  };
}

// A text argument's row and title word, for the builders that need one.
Builder oneArgPrompt(const char* key, bool nonBlank, std::function<std::string(const std::string&)> title,
                     std::string lead, const char* label, std::map<std::string, std::string> omitted = {}) {
  // `nonBlank` decides what a blank value does: create_note with path "  " gets the generic
  // prompt, while propose_note_edit, which passes false, keeps its own wording. `key` and `label`
  // are held as pointers and must outlive the builder; `label` brings its own colon and space.
  return [=](const Args& a, const DashboardParser*) -> std::optional<ToolPrompt> {
    auto v = nonBlank ? nonBlankArg(a, key) : stringArg(a, key);
    if (!v) return std::nullopt;
    ToolPrompt p = simple(title(*v), lead);
    p.rows = {row(label, *v)};
    p.covered = {key};
    p.omitted = omitted;
    return p;
  };
}

// One tool serves two steps, told apart by confirmedNoteCount: zero or less asks to count, more
// asks to rename and carries the warning. The count is not marked covered, so it shows in the
// details as "Confirmed note count".
std::optional<ToolPrompt> renameTagPrompt(const Args& a, const DashboardParser*) {
  auto oldTag = stringArg(a, "oldTag");
  auto newTag = stringArg(a, "newTag");
  if (!oldTag || !newTag) return std::nullopt;
  long long count = 0;
  // A value that is not a whole number counts as 0.
  if (auto it = a.find("confirmedNoteCount"); it != a.end() && it->is_number_unsigned()) {
    // Capped before the cast, as a value above LLONG_MAX could turn negative and show the counting
    // question for a call that claims a confirmed count. The unsigned test comes first because an
    // unsigned value counts as an integer too.
    count = static_cast<long long>(std::min<std::uint64_t>(it->get<std::uint64_t>(), LLONG_MAX));
  } else if (it != a.end() && it->is_number_integer()) {
    count = it->get<long long>();
  }
  ToolPrompt p;
  // Missing, negative, fractional and text values such as "3" all end up here, since none of them
  // gives a positive count.
  if (count <= 0) {
    p = simple("Count the notes tagged “" + shortTitle(*oldTag) + "”?",
               "The assistant wants to check how many notes a tag rename would change. Nothing is renamed yet.");
  } else {
    p = simple("Rename the tag “" + shortTitle(*oldTag) + "” to “" + shortTitle(*newTag) + "”?",
               "The assistant wants to rename a tag across your notes.", "Every note with the old tag is changed.",
               true);
  }
  p.rows = {row("From: ", *oldTag), row("To: ", *newTag)};
  p.covered = {"oldTag", "newTag"};
  return p;
}

std::string widgetWord(const std::string& type) {
  static const std::map<std::string, std::string> kWords = {
      {"stat", "number"},         {"table", "table"},         {"gauge", "gauge"},       {"list", "list"},
      {"checklist", "checklist"}, {"countdown", "countdown"}, {"agenda", "agenda"},     {"habit", "habit tracker"},
      {"links", "links"},         {"text", "text"},           {"progress", "progress"}, {"tasks", "tasks"},
      {"chart", "chart"}};
  if (auto it = kWords.find(type); it != kWords.end()) return it->second;
  // Types outside the table are split into words and lowercased: "heatMap" reads "heat map".
  return base::ToLower(humanToolName(type));
}

std::string sourceWord(const std::string& kind) {
  static const std::map<std::string, std::string> kWords = {
      {"google.tasks", "Google Tasks"},       {"health.daily", "health data"},
      {"google.calendar", "Google Calendar"}, {"daily.note", "Daily note"},
      {"google.sheets", "Google Sheets"},     {"web.json", "web data"},
      {"apple.reminders", "Apple Reminders"}, {"web.rss", "web feed"}};
  if (auto it = kWords.find(kind); it != kWords.end()) return it->second;
  std::string spaced = kind;
  std::replace(spaced.begin(), spaced.end(), '.', ' ');
  std::string_view rest = spaced;
  // The prefix is removed here and put back below so that it appears once: "vault.notes" reads
  // "vault notes", and "notes.tagged" reads "vault notes tagged".
  if (rest.starts_with("vault ")) rest.remove_prefix(6);
  return "vault " + std::string(rest);
}

std::string dashboardWidgetKind(const DashboardOutline::Widget& w) {
  const std::string word = widgetWord(w.type);
  if (w.sourceKind.empty()) return word;
  // Replaces the whole phrase, whatever the widget type; the general form would read "agenda from
  // vault agenda today".
  if (w.sourceKind == "agenda.today") return "today's agenda";
  return word + " from " + sourceWord(w.sourceKind);
}

// Gives one indented row per widget, to sit under "Widgets:". A chart titled "Steps" fed by
// health.daily reads "Steps · chart from health data"; a blank title is replaced by the widget
// type in words.
std::vector<std::string> dashboardWidgetRows(const DashboardOutline& d) {
  std::vector<std::string> rows;
  for (const auto& w : d.widgets) {
    std::string_view title = base::TrimSpace(w.title);
    std::string r = "    " + printableLine(title.empty() ? humanToolName(w.type) : std::string(title)) + " · " +
                    printableLine(dashboardWidgetKind(w));
    if (!w.error.empty()) r += " (needs a fix: the preview shows what is wrong)";
    rows.push_back(std::move(r));
  }
  return rows;
}

std::optional<ToolPrompt> proposeDashboardPrompt(const Args& a, const DashboardParser* dashboards) {
  // Tested before markdown, so a call with both is worded as a change to a widget. Nothing is
  // covered or omitted here, so the patch itself is listed in the details.
  if (a.contains("widgetPatch")) {
    return simple("Preview a widget change?",
                  "The assistant made a change to one dashboard widget. Nothing changes until you choose Apply on "
                  "the preview.");
  }
  auto markdown = stringArg(a, "markdown");
  if (!markdown) return std::nullopt;
  ToolPrompt p = simple("",
                        "The assistant made a dashboard for you. Nothing is saved until you choose Add to vault "
                        "on the preview.");
  // Keeps the long source out of the details, where this sentence stands in for it.
  p.omitted["markdown"] = "The full dashboard is shown in the preview before anything is saved.";
  std::string dashName;
  if (auto path = nonBlankArg(a, "path")) {
    p.rows.push_back(row("Location: ", *path));
    p.covered.insert("path");
    dashName = noteName(*path);
  }
  // A null parser is treated as a failed parse. Either way the question is still asked, with a row
  // pointing to the preview in place of the widget list.
  Result<DashboardOutline> parsed =
      dashboards ? dashboards->Parse(*markdown) : Result<DashboardOutline>(Error("no dashboard parser"));
  if (!parsed) {
    p.rows.push_back("This dashboard has problems the preview will point out.");
  } else {
    // The title inside the dashboard wins over the file name: path "Boards/Home.md" alone gives
    // “Home”, but a parsed title "My week" replaces it. The Location row still shows the path.
    // With neither, the question names no dashboard.
    if (!base::TrimSpace(parsed->title).empty()) dashName = parsed->title;
    if (!parsed->widgets.empty()) {
      p.rows.push_back("Widgets:");
      for (auto& r : dashboardWidgetRows(*parsed)) p.rows.push_back(std::move(r));
    }
  }
  p.title = base::TrimSpace(dashName).empty() ? "Preview the new dashboard?"
                                              : "Preview the “" + shortTitle(dashName) + "” dashboard?";
  return p;
}

// Maps exact tool names to builders; the table is built once, on the first call. std::less<> lets
// find() take a string_view without making a string. A tool absent from it gets the generic
// prompt, so a new entry improves wording but isn't needed for the question to appear. Warnings
// that speak of fields or cells "below" rely on simplePrompt leaving the arguments to the details.
const std::map<std::string, Builder, std::less<>>& toolPromptBuilders() {
  static const std::map<std::string, Builder, std::less<>> kBuilders = {
      {"propose_dashboard", proposeDashboardPrompt},
      {"create_dashboard_from_template",
       [](const Args& a, const DashboardParser*) -> std::optional<ToolPrompt> {
         auto id = nonBlankArg(a, "templateId");
         if (!id) return std::nullopt;
         ToolPrompt p = simple("Add the “" + shortTitle(humanToolName(*id)) + "” dashboard?",
                               "The assistant wants to add a starter dashboard to your vault.");
         // The row keeps the id as sent while the question has it in words: "daily-plan" is shown
         // as “Daily plan” there.
         p.rows = {row("Template: ", *id)};
         p.covered = {"templateId"};
         return p;
       }},
      {"propose_note_edit",
       oneArgPrompt("path", false, [](const std::string& v) { return "Draft an edit to “" + name(v) + "”?"; },
                    "Nothing is saved yet: you'll see every change as a diff and apply it yourself.",
                    "Note: ", {{"newContent", "The new text is shown as a diff before anything changes."}})},
      {"create_note", oneArgPrompt(
                          "path", true, [](const std::string& v) { return "Create the note “" + name(v) + "”?"; },
                          "The assistant wants to add a new note to your vault.", "Location: ")},
      {"add_note_tags", oneArgPrompt(
                            "path", false, [](const std::string& v) { return "Add tags to “" + name(v) + "”?"; },
                            "The assistant wants to tag one of your notes. Existing tags stay.", "Note: ")},
      {"rename_tag", renameTagPrompt},
      {"create_reminder",
       oneArgPrompt(
           "text", true, [](const std::string& v) { return "Set a reminder: “" + shortTitle(v) + "”?"; },
           "The assistant wants to remind you about something.", "Reminder: ")},
      {"cancel_reminder", simplePrompt("Cancel a reminder?", "The assistant wants to cancel one of your reminders.",
                                       "The reminder is removed and will not go off.", true)},
      {"create_calendar_event",
       oneArgPrompt(
           "summary", true, [](const std::string& v) { return "Add “" + shortTitle(v) + "” to your calendar?"; },
           "The assistant wants to create an event on your Google Calendar.", "Event: ")},
      {"update_calendar_event",
       simplePrompt("Change a calendar event?", "The assistant wants to update an event on your Google Calendar.",
                    "The fields below replace what the event has now.", true)},
      {"delete_calendar_event",
       simplePrompt("Delete a calendar event?", "The assistant wants to remove an event from your Google Calendar.",
                    "The event is deleted from your calendar.", true)},
      {"create_task", oneArgPrompt(
                          "title", true, [](const std::string& v) { return "Add the task “" + shortTitle(v) + "”?"; },
                          "The assistant wants to add a task to Google Tasks.", "Task: ")},
      {"complete_task",
       simplePrompt("Mark a task as done?", "The assistant wants to complete one of your Google Tasks.")},
      {"create_doc",
       namedCreatePrompt("title", "Create the Google Doc “{}”?", "The assistant wants to create a new Google Doc.")},
      {"create_drive_folder", namedCreatePrompt("name", "Create the folder “{}” in Google Drive?",
                                                "The assistant wants to create a new folder in your Google Drive.")},
      {"update_spreadsheet_cells",
       simplePrompt("Change cells in a spreadsheet?", "The assistant wants to edit a spreadsheet in your vault.",
                    "The cells below are overwritten.", true)},
  };
  return kBuilders;
}

}  // namespace

// Adapts the dashboard library to the small outline the prompts need. The parser has no state and
// lives in a function static, so callers may keep its address, as the consent gate's hooks do.
const DashboardParser& dashboardNoteParser() {
  class Library final : public DashboardParser {
   public:
    Result<DashboardOutline> Parse(std::string_view markdown) const override {
      auto d = TRY(dashboard::Parse(markdown));
      DashboardOutline out{d->Title, {}};
      for (const auto& w : d->Widgets) {
        // A widget without a source gets an empty kind, which dashboardWidgetKind reads as having
        // no "from" part.
        out.widgets.push_back({w.Type, w.Title, w.Source ? w.Source->Kind : "", w.Error});
      }
      return out;
    }
  };
  static const Library kLibrary;
  return kLibrary;
}

// Puts a space where an ASCII lowercase letter meets an uppercase one: "taskListId" becomes "task
// List Id" and "blockYAML" becomes "block YAML". Runs of capitals stay together, and bytes outside
// ASCII pass through as they are.
std::string splitCamel(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 4);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (i > 0 && asciiUpper(text[i]) && asciiLower(text[i - 1])) out += ' ';
    out += text[i];
  }
  return out;
}

// Makes a readable phrase of an identifier; tool names, widget types and argument keys all use it.
// "mcp__my_server__listFiles" becomes "List files (my server)": the part between the prefix and
// the next "__" names the server. Without that second separator the whole name is treated as the
// tool, so "mcp__foo" gives "Mcp foo".
std::string humanToolName(std::string_view nameText) {
  std::string_view tool = nameText;
  std::optional<std::string_view> server;
  if (nameText.starts_with("mcp__")) {
    std::string_view rest = nameText.substr(5);
    if (auto sep = rest.find("__"); sep != std::string_view::npos) {
      server = rest.substr(0, sep);
      tool = rest.substr(sep + 2);
    }
  }
  std::string spaced = splitCamel(tool);
  std::replace(spaced.begin(), spaced.end(), '_', ' ');
  std::replace(spaced.begin(), spaced.end(), '-', ' ');
  std::string words = base::CollapseSpace(spaced);
  // A name made of separators alone ends here, which also means the decoding below has at least
  // one byte to read.
  if (words.empty()) return "(unnamed tool)";
  words = base::ToLower(words);
  std::size_t len = 1;
  // Sets len to the byte length of the first character, so a multibyte letter is capitalised
  // whole. A negative result leaves the words as they are.
  std::int32_t first = base::DecodeRune(words, 0, len);
  std::string out;
  if (first >= 0) {
    out = base::ToUpper(words.substr(0, len)) + words.substr(len);
  } else {
    out = words;
  }
  if (server) {
    std::string s(*server);
    std::replace(s.begin(), s.end(), '_', ' ');
    out += " (" + s + ")";
  }
  return out;
}

// Cleans text for use inside a question. Stripping comes first, so text of nothing but control
// characters counts as empty and reads "untitled". The limit is in runes, not bytes: 48 pass
// unchanged, and 49 become the first 48 plus an ellipsis.
std::string shortTitle(std::string_view text) {
  std::string s = base::CollapseSpace(stripControlAndFormat(text));
  if (s.empty()) return "untitled";
  if (base::RuneCount(s) > kShortTitleRunes) return std::string(base::TruncateRunes(s, kShortTitleRunes)) + "…";
  return s;
}

// Takes the last path element without its ".md", accepting both kinds of slash and ignoring
// trailing ones: "Work\\Plan.md/" gives "Plan". An empty path gives "." and a path of slashes
// alone gives "/". The suffix match is case-sensitive, and a file called just ".md" gives an empty
// string, which shortTitle turns into "untitled".
std::string noteName(std::string_view path) {
  std::string p(path);
  std::replace(p.begin(), p.end(), '\\', '/');
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  std::string base;
  if (p.empty()) {
    base = ".";
  } else if (p == "/") {
    base = "/";
  } else {
    auto slash = p.rfind('/');
    base = slash == std::string::npos ? p : p.substr(slash + 1);
  }
  if (base.ends_with(".md")) base.resize(base.size() - 3);
  return base;
}

// The table holds keys whose own words would read badly or mislead, such as "fireAt" for "When".
// Others are split into words: "startTime" becomes "Start time".
std::string argLabel(std::string_view key) {
  static const std::map<std::string, std::string, std::less<>> kLabels = {{"fireAt", "When"},
                                                                          {"taskId", "Task"},
                                                                          {"sendUpdates", "Notify guests"},
                                                                          {"start", "Starts"},
                                                                          {"document_id", "Document"},
                                                                          {"blockYAML", "Widget"},
                                                                          {"end", "Ends"},
                                                                          {"parentId", "Inside folder"},
                                                                          {"afterId", "After widget"},
                                                                          {"summary", "Title"},
                                                                          {"folderId", "Folder"},
                                                                          {"widgetPatch", "Widget change"},
                                                                          {"initialText", "Text"},
                                                                          {"newContent", "New text"},
                                                                          {"id", "ID"},
                                                                          {"taskListId", "Task list"},
                                                                          {"templateId", "Template"},
                                                                          {"dateTime", "Time"},
                                                                          {"calendarId", "Calendar"},
                                                                          {"eventId", "Event"},
                                                                          {"timeZone", "Time zone"}};
  if (auto it = kLabels.find(key); it != kLabels.end()) return it->second;
  return humanToolName(stripControlAndFormat(key));
}

// The fallback wording, used when nothing is known of the tool or its arguments don't fit, so it
// is marked careful. The name is sanitized before it goes into either sentence.
ToolPrompt genericToolPrompt(std::string_view tool) {
  const std::string safe = sanitizeToolName(tool);
  return simple(humanToolName(safe) + "?", "The assistant wants to use the “" + safe + "” tool.",
                "Zedizedu can't tell what this tool changes, so check the details first.", true);
}

std::pair<ToolPrompt, std::string> buildToolPrompt(std::string_view tool, std::string_view payload,
                                                   const DashboardParser* dashboards) {
  auto parsed = base::ParseJson(payload);
  // A payload that is not a JSON object skips the builders, even for a known tool, and its text is
  // shown as the details.
  if (!parsed || !parsed->is_object()) return {genericToolPrompt(tool), printableCode(payload)};
  const Args& args = *parsed;
  std::optional<ToolPrompt> p;
  const auto& builders = toolPromptBuilders();
  if (auto it = builders.find(tool); it != builders.end()) p = it->second(args, dashboards);
  if (!p) p = genericToolPrompt(tool);
  // Has to run before the return moves *p away, since it reads the prompt's `covered` and
  // `omitted`.
  std::string details = renderToolDetails(args, *p);
  return {std::move(*p), std::move(details)};
}

}  // namespace zz::app
