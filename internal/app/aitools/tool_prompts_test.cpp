/*
 * Pins down how a tool name and its JSON arguments become a consent dialog. One table sends tools
 * through buildToolPrompt with a fake dashboard parser and compares title, rows, details, careful
 * mark and warning. A second test gives the same function the dashboards library's own parser, and
 * the last one checks the helpers for words, labels and note names directly. Strings are compared
 * exactly, so a change of wording in a prompt has to be made here as well.
 */
#include "internal/app/aitools/tool_prompts.h"

#include <gtest/gtest.h>

namespace zz::app {
namespace {

// A parser that knows one dashboard and fails for every other text.
class FakeDashboards final : public DashboardParser {
 public:
  Result<DashboardOutline> Parse(std::string_view markdown) const override {
    if (markdown != "good") return Error("note is not a dashboard");
    // Each widget covers another way a row is put together: a title with a source, a blank title
    // that falls back to the type (the second one reads List), a source with a wording of its own,
    // an error next to an override character, and a widget without a source.
    return DashboardOutline{"Morning",
                            {{"stat", "Steps", "health.daily", ""},
                             {"list", " ", "vault.query", ""},
                             {"agenda", "Today", "agenda.today", ""},
                             {"sparkline", "Odd\u202E", "notes.recent", "bad source"},
                             {"text", "Note", "", ""}}};
  }
};

// No rows at all join to an empty string, which is how a case says that it expects none; the rows
// a and b join to two lines without a final line break.
std::string join(const std::vector<std::string>& rows) {
  std::string out;
  for (const auto& r : rows) out += (out.empty() ? "" : "\n") + r;
  return out;
}

TEST(ToolPrompts, PromptsByTool) {
  // A case that stops after its details also asserts that the prompt is not careful and has no
  // warning, because of these defaults.
  struct Case {
    const char* name;
    std::string tool, args;
    std::string title, rows, details;
    bool careful = false;
    std::string warning = "";
  };
  // Expected together with careful = true wherever the generic prompt is used. That includes a
  // tool with a prompt of its own whose arguments are unusable, such as create_note with a blank
  // path.
  const std::string generic = "Zedizedu can't tell what this tool changes, so check the details first.";
  // Details follow the order of the keys, not of the arguments: a, list, objs, n, none, yes, num,
  // big come out as A, Big, List, N, None, Num, Objs, Yes. Nested objects unfold for a, b and c,
  // while the value of d stays as JSON. A key already shown in a row is missing from the details,
  // so the 60-letter task title leaves them empty. For rename_tag the count selects the question:
  // 12 asks to rename, while 0 or the string "12" only asks to count.
  const std::vector<Case> cases = {
      {"generic mcp tool", "mcp__notes_srv__archiveNote", R"({"id":"n1"})", "Archive note (notes srv)?", "", "ID: n1",
       true, generic},
      {"not an object: the payload as details, made printable", "create_note", "This request\r\nis big\u202E\n\n",
       "Create note?", "", "This request\nis big\\u202E", true, generic},
      {"create_note with a Windows path", "create_note", R"({"path":"Projects\\Plan.md","content":"x"})",
       "Create the note “Plan”?", "Location: Projects\\Plan.md", "Content: x"},
      {"create_note with a blank path falls back", "create_note", R"({"path":"  "})", "Create note?", "",
       "Path:   ", true, generic},
      {"a long title is cut, its row is whole", "create_task", "{\"title\":\"" + std::string(60, 'x') + "\"}",
       "Add the task “" + std::string(48, 'x') + "…”?", "Task: " + std::string(60, 'x'), ""},
      {"a line break in a row and in the details", "create_reminder",
       R"({"text":"Call\nMum","note":"line one\n\n\tline two"})", "Set a reminder: “CallMum”?",
       "Reminder: Call\\u000AMum", "Note:\n    line one\n\n        line two"},
      {"an override character never raw", "add_note_tags", "{\"path\":\"a\u202Egpj.md\",\"tags\":[\"x\u202E\"]}",
       "Add tags to “agpj”?", "Note: a\\u202Egpj.md", "Tags: x\\u202E"},
      {"nested values", "update_calendar_event",
       R"({"a":{"b":{"c":{"d":{"e":1}}}},"list":["a",2,true,1000000,0.00001,1.5],"objs":[{"k":1},"s"],"n":null,"none":[],"yes":false,"num":2.5,"big":1e21})",
       "Change a calendar event?", "",
       "A:\n    B:\n        C:\n            D: {\"e\":1}\nBig: 1e+21\nList: a, 2, true, 1e+06, 1e-05, 1.5\nN: "
       "(none)\nNone: "
       "(none)\nNum: 2.5\nObjs:\n    1:\n        K: 1\n    2: s\nYes: no",
       true, "The fields below replace what the event has now."},
      {"no arguments, no details", "update_calendar_event", "{}", "Change a calendar event?", "", "", true,
       "The fields below replace what the event has now."},
      {"labels", "create_calendar_event",
       R"({"summary":"Dentist","start":{"dateTime":"9:00","timeZone":"UTC"},"confirmedNoteCount":3})",
       "Add “Dentist” to your calendar?", "Event: Dentist",
       "Confirmed note count: 3\nStarts:\n    Time: 9:00\n    Time zone: UTC"},
      {"counting rename", "rename_tag", R"({"oldTag":"todo","newTag":"task","confirmedNoteCount":0})",
       "Count the notes tagged “todo”?", "From: todo\nTo: task", "Confirmed note count: 0"},
      {"renaming", "rename_tag",
       R"({"oldTag":"todo","newTag":"task","confirmedNoteCount":12,"confirmationToken":"tok"})",
       "Rename the tag “todo” to “task”?", "From: todo\nTo: task", "Confirmation token: tok\nConfirmed note count: 12",
       true, "Every note with the old tag is changed."},
      {"a count that is not a whole number counts as 0", "rename_tag",
       R"({"oldTag":"a","newTag":"b","confirmedNoteCount":"12"})", "Count the notes tagged “a”?", "From: a\nTo: b",
       "Confirmed note count: 12"},
      {"widget change", "propose_dashboard", R"({"markdown":"good","widgetPatch":{"id":"w1"},"path":"D.md"})",
       "Preview a widget change?", "", "Markdown: good\nPath: D.md\nWidget change:\n    ID: w1"},
      {"a dashboard that parses", "propose_dashboard", R"({"markdown":"good","path":"Dash/Old.md"})",
       "Preview the “Morning” dashboard?",
       "Location: Dash/Old.md\nWidgets:\n    Steps · number from health data\n    List · list from vault query\n    "
       "Today · today's agenda\n    Odd\\u202E · sparkline from vault notes recent (needs a fix: the preview shows "
       "what is wrong)\n    Note · text",
       "The full dashboard is shown in the preview before anything is saved."},
      {"a dashboard that does not parse", "propose_dashboard", R"({"markdown":"bad"})", "Preview the new dashboard?",
       "This dashboard has problems the preview will point out.",
       "The full dashboard is shown in the preview before anything is saved."},
      {"a template", "create_dashboard_from_template", R"({"templateId":"daily_health-overview"})",
       "Add the “Daily health overview” dashboard?", "Template: daily_health-overview", ""},
      {"named create", "create_drive_folder", R"({"name":"Receipts","parentId":"p1"})",
       "Create the folder “Receipts” in Google Drive?", "Name: Receipts", "Inside folder: p1"},
      {"a note edit omits the new text", "propose_note_edit", R"({"path":"a/b.md","newContent":"secret"})",
       "Draft an edit to “b”?", "Note: a/b.md", "The new text is shown as a diff before anything changes."},
      {"simple", "complete_task", R"({"taskId":"t"})", "Mark a task as done?", "", "Task: t"},
  };
  // Markdown other than "good" fails in this parser, which leads to the row about problems.
  FakeDashboards dashboards;
  for (const auto& c : cases) {
    auto [p, details] = buildToolPrompt(c.tool, c.args, &dashboards);
    // EXPECT rather than ASSERT lets the remaining fields and cases report after a mismatch; the
    // case name tells them apart.
    EXPECT_EQ(p.title, c.title) << c.name;
    EXPECT_EQ(join(p.rows), c.rows) << c.name;
    EXPECT_EQ(details, c.details) << c.name;
    EXPECT_EQ(p.careful, c.careful) << c.name;
    EXPECT_EQ(p.warning, c.warning) << c.name;
  }
}

// The title comes from the note's front matter, and the stat widget on vault.fields reads as a
// number from vault fields. Neither payload has a path, so no Location row is expected.
TEST(ToolPrompts, ADashboardNoteAsTheDashboardsLibraryReadsIt) {
  const std::string note =
      "---\ntype: dashboard\ntitle: Week\n---\n\n```widget\nid: s\ntype: stat\ntitle: Steps\nsource:\n  kind: "
      "vault.fields\n  field: steps\n  query: 'tag:#health'\n```\n";
  // DumpJson escapes the line breaks of the note. Pasted in raw they would make the payload
  // invalid JSON, and the generic prompt would answer instead.
  auto [p, details] = buildToolPrompt("propose_dashboard", DumpJson(Json{{"markdown", note}}), &dashboardNoteParser());
  EXPECT_EQ(p.title, "Preview the “Week” dashboard?");
  EXPECT_EQ(join(p.rows), "Widgets:\n    Steps · number from vault fields");
  // A note that fails to parse still gets the dashboard prompt, with the problem as its only row.
  auto bad = buildToolPrompt("propose_dashboard", R"({"markdown":"# not a dashboard"})", &dashboardNoteParser());
  EXPECT_EQ(join(bad.first.rows), "This dashboard has problems the preview will point out.");
}

TEST(ToolPrompts, WordsAndNames) {
  EXPECT_EQ(humanToolName("mcp__acme_crm__createLead"), "Create lead (acme crm)");
  EXPECT_EQ(humanToolName("create-calendar_event"), "Create calendar event");
  // Without a second double underscore there is no server name to split off, so the prefix is read
  // as an ordinary word.
  EXPECT_EQ(humanToolName("mcp__nosep"), "Mcp nosep");
  EXPECT_EQ(humanToolName("__"), "(unnamed tool)");
  // A zero-width space and a control character leave nothing visible, so this name counts as empty
  // too.
  EXPECT_EQ(genericToolPrompt("\u200B\x01").title, "(unnamed tool)?");
  EXPECT_EQ(genericToolPrompt("RunCode").title, "Run code?");
  // The lead cuts the name at 64 code points, not at the 48 of shortTitle: 70 letters leave 64 and
  // the ellipsis.
  EXPECT_EQ(genericToolPrompt(std::string(70, 'a')).lead,
            "The assistant wants to use the “" + std::string(64, 'a') + "…” tool.");
  EXPECT_EQ(argLabel("confirmedNoteCount"), "Confirmed note count");
  // This key has a label of its own; splitting it into words would give Fire at.
  EXPECT_EQ(argLabel("fireAt"), "When");
  // The line break is dropped rather than turned into a space, so c and d close up, while the real
  // spaces between the other letters collapse to one.
  EXPECT_EQ(shortTitle("  a \t\u200Bb  c\nd"), "a b cd");
  EXPECT_EQ(shortTitle("\u200B"), "untitled");
  // An empty path gives a dot, a trailing slash does not hide the last element, and the ending is
  // matched by case, so n.MD keeps it.
  for (const auto& [path, want] : std::vector<std::pair<std::string, std::string>>{
           {"", "."}, {"a/b/", "b"}, {"x\\y.md", "y"}, {"n.MD", "n.MD"}, {"/", "/"}}) {
    EXPECT_EQ(noteName(path), want) << path;
  }
}

}  // namespace
}  // namespace zz::app
