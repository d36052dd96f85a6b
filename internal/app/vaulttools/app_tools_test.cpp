/*
 * Runs the assistant's application tools against a throwaway vault and checks the JSON or error
 * text they answer with. Most tests build a World, write notes into its vault, set privacy rules
 * where they matter, then call a tool by name with JSON arguments. The reminder test also builds
 * the tools itself, over a real RemindersFeature in place of World's recording one. The proposal
 * tests look at the disk as well, because a proposal has to leave the vault unchanged.
 */
#include "internal/app/vaulttools/app_tools.h"

#include <sys/stat.h>

#include <map>

#include <gtest/gtest.h>

#include "internal/app/reminders/feature.h"
#include "internal/app/vaulttools/test_support.h"

namespace zz::app {
namespace {

using vault::vaulttest::put;
using vttest::World;

// Builds a dashboard note: front matter first, then each block in its own widget fence. The title
// is double-quoted so that one with a colon, such as "Q3: Plan", stays a single YAML string.
std::string board(const std::string& title, const std::vector<std::string>& blocks,
                  const std::string& type = "dashboard") {
  std::string note = "---\ntype: " + type + "\ntitle: \"" + title + "\"\n---\n";
  for (const std::string& b : blocks) note += "\n```widget\n" + b + "\n```\n";
  return note;
}
// A table of note paths, so the rows of a preview show directly which notes the reader let
// through.
const std::string kTable = "id: t\ntype: table\ncolumns: [path]\nsource:\n  kind: vault.notes";

// Dates a file one hour back plus `minute`, so files written within the same instant still sort in
// a known order: minute 1 is 59 minutes ago, minute 2 is 58 and therefore newer. Keep the values
// under 60 to stay in the past.
void touch(const fs::path& p, int minute) {
  const auto t = fs::file_time_type::clock::now() - std::chrono::hours(1) + std::chrono::minutes(minute);
  fs::last_write_time(p, t);
}

// Eight entries compete and two survive; each of the other six breaks one rule of its own, so a
// wrong count points to a single rule.
TEST(ListDashboards, TheReadersRulesAndNewestFirst) {
  World w;
  vault::PermissionsConfig p;
  p.aiExcludedFolders = {"Private"};
  w.setPermissions(p);
  w.note("Boards/old.md", board("Old", {kTable}), false);
  w.note("Boards/new.md", board("New", {kTable}), false);
  touch(w.abs("Boards/old.md"), 1);
  touch(w.abs("Boards/new.md"), 2);
  // The type is matched with its case, so "Dashboard" does not count as a dashboard.
  w.note("Boards/capital.md", board("Capital", {kTable}, "Dashboard"), false);
  w.note(".hidden/board.md", board("Hidden", {kTable}), false);
  w.note("Private/board.md", board("Private", {kTable}), false);
  w.note("Boards/health.md", "---\ntype: dashboard\nsensitivity: health\n---\n", false);
  put(w.abs("Boards/sealed.md"), std::string(vault::kArmorHeader) + "\nx\n");
  // A plain open of a FIFO waits for a writer, so a listing that read this entry like a note could
  // hang here instead of failing.
  ASSERT_EQ(::mkfifo(w.abs("Boards/x.md").c_str(), 0600), 0);
  const Json got = w.json("list_dashboards");
  ASSERT_EQ(got.size(), 2u) << got.dump();
  EXPECT_EQ(got[0]["title"], "New");
  EXPECT_EQ(got[0]["path"], w.abs("Boards/new.md").string());
  // The time is given in UTC, whatever the zone of the machine running the test.
  EXPECT_TRUE(got[0]["modified"].get<std::string>().ends_with("Z"));
  EXPECT_EQ(got[1]["title"], "Old");
}

TEST(VaultListings, FoldersAndNoteTemplates) {
  World w;
  // Only hidden folders (the vault's own .zedizedu among them).
  fs::create_directories(w.abs(".hidden/inner"));
  // With nothing to list the answer is an empty array, not null.
  EXPECT_EQ(w.json("list_vault_folders"), Json::array());
  fs::create_directories(w.abs("b/c"));
  fs::create_directories(w.abs("a"));
  fs::create_directories(w.abs("b/.skip/d"));
  // The link leads to a real folder, yet "link" is missing from the answer below: directory
  // symlinks are not listed.
  fs::create_directory_symlink(w.abs("a"), w.abs("link"));
  // Paths are relative to the vault and sorted, with a parent before its children. The folder
  // b/.skip/d goes too, because one hidden part hides everything beneath it.
  EXPECT_EQ(w.json("list_vault_folders"), Json({"a", "b", "b/c"}));

  const Json none = w.json("list_note_templates");
  EXPECT_EQ(none["noteTemplates"], Json::array());
  ASSERT_FALSE(none["dashboardTemplates"].empty());
  EXPECT_EQ(none["dashboardTemplates"], w.json("list_dashboard_templates"));
  put(w.abs(".zedizedu/templates/Meeting.md"), "m");
  put(w.abs(".zedizedu/templates/Daily.MD"), "d");
  put(w.abs(".zedizedu/templates/notes.txt"), "t");
  fs::create_directories(w.abs(".zedizedu/templates/folder.md"));
  // The extension is compared without case and cut off, so Daily.MD becomes "Daily". The text file
  // and the directory named folder.md are passed over, and the order is by name, not by creation.
  EXPECT_EQ(w.json("list_note_templates")["noteTemplates"], Json({"Daily", "Meeting"}));
}

TEST(Reminders, TheToolsReachTheDurableReminders) {
  World w;
  // The id is trimmed before it reaches the reminders, as the recorded "r1" confirms.
  EXPECT_EQ(w.json("cancel_reminder", R"({"id":"  r1 "})"), Json({{"cancelled", "r1"}}));
  EXPECT_EQ(w.reminders.cancelled, std::vector<std::string>{"r1"});
  EXPECT_EQ(w.error("cancel_reminder", R"({"id":"r2"})"), "no reminder with id \"r2\"");

  Host host({std::make_shared<platform::ScriptedDialogs>(), nullptr, nullptr}, {});
  RemindersFeature reminders(host, {});
  // Points the feature at this vault's reminders before any tool uses it.
  reminders.reloadDurableReminders(w.abs(""));
  AppToolsDeps deps;
  deps.files = &w.open().files();
  deps.reminders = &reminders;
  std::map<std::string, aitools::Tool> tools;
  // The AppTools object is a temporary, so every copied tool has to keep the shared state alive by
  // itself. The vault files and the reminders are raw pointers in the deps and must outlive the
  // tools.
  for (auto& t : AppTools(deps).Tools()) tools.emplace(t.Name, t);
  // On failure this records the message and returns a null Json, so the test goes on to its next
  // check. The error is read only when the expectation fails.
  auto run = [&](const std::string& name, const std::string& args) -> Json {
    auto r = tools.at(name).Execute(vttest::kCtx, args);
    EXPECT_TRUE(r) << name << ": " << r.error().Message();
    return r ? Json::parse(*r) : Json();
  };
  // The text is trimmed and the half second dropped, while the +01:00 offset is kept rather than
  // turned into UTC.
  const Json made = run("create_reminder", R"({"text":"  call Ann  ","fireAt":"2030-11-12T15:00:00.5+01:00"})");
  EXPECT_EQ(made["text"], "call Ann");
  EXPECT_EQ(made["fireAt"], "2030-11-12T15:00:00+01:00");
  EXPECT_EQ(run("list_reminders", "{}"), Json::array({made}));
  EXPECT_EQ(run("cancel_reminder", Json{{"id", " " + made["id"].get<std::string>() + " "}}.dump())["cancelled"],
            made["id"]);
  EXPECT_EQ(run("list_reminders", "{}"), Json::array());
}

// ---- the dashboard proposal ----

const std::string kGoogle = "id: g\ntype: tasks\nsource:\n  kind: google.tasks\n  list: Inbox";
const std::string kApple = "id: a\ntype: list\nsource:\n  kind: apple.reminders";
const std::string kWeb =
    "id: web\ntype: table\ncolumns: [a]\nsource:\n  kind: web.json\n  url: https://api.example.com/x";

TEST(ProposeDashboard, PatchWinsAndInvalidPatchesAreProposalsNotErrors) {
  World w;
  w.note("Boards/b.md", board("B", {kTable}), false);
  // Both inputs are given and the patch is used: the title stays "B", and the two widgets are the
  // board's own table plus the added stat.
  const Json both = w.json("propose_dashboard", Json{{"markdown", board("Other", {kTable})},
                                                     {"widgetPatch",
                                                      {{"path", "Boards/b.md"},
                                                       {"blockYAML",
                                                        "id: s\ntype: stat\nsource:\n  kind: "
                                                        "vault.notes\n  aggregate: count"}}}}
                                                    .dump());
  EXPECT_EQ(both["valid"], true) << both.dump();
  EXPECT_EQ(both["isEdit"], true);
  EXPECT_EQ(both["path"], w.abs("Boards/b.md").string());
  EXPECT_EQ(both["oldText"], board("B", {kTable}));
  EXPECT_NE(both["markdown"].get<std::string>().find("id: s"), std::string::npos);
  EXPECT_EQ(both["summary"], "Dashboard \"B\" is valid with 2 widget(s).");
  EXPECT_EQ(both["preview"]["widgets"].size(), 2u);

  // An unclosed bracket is invalid YAML. The call still succeeds and carries the reason in its
  // problems, so the reply can be read and corrected.
  const Json bad = w.json("propose_dashboard", R"({"widgetPatch":{"path":"Boards/b.md","blockYAML":"id: [unclosed"}})");
  EXPECT_EQ(bad["valid"], false) << bad.dump();
  EXPECT_EQ(bad["isEdit"], true);
  EXPECT_TRUE(bad["summary"].get<std::string>().starts_with("Widget patch failed validation: ")) << bad.dump();
  EXPECT_EQ(bad["problems"].size(), 1u);
  // Neither the valid patch nor the broken one has been written to the note.
  EXPECT_EQ(vault::vaulttest::slurp(w.abs("Boards/b.md")), board("B", {kTable}));
}

TEST(ProposeDashboard, NewDashboardsGetAFreeNameInDashboards) {
  World w;
  const std::string md = board("Q3: Plan", {kTable});
  const Json first = w.json("propose_dashboard", Json{{"markdown", md}}.dump());
  // The file name comes from the title, with the colon replaced by a dash.
  EXPECT_EQ(first["path"], w.abs("Dashboards/Q3- Plan.md").string()) << first.dump();
  EXPECT_EQ(first["isEdit"], false);
  EXPECT_FALSE(first.contains("oldText"));
  // Once the first name is taken, the next proposal moves on to " 2"; the check below confirms
  // that proposing a name does not create the file.
  put(w.abs("Dashboards/Q3- Plan.md"), md);
  EXPECT_EQ(w.json("propose_dashboard", Json{{"markdown", md}}.dump())["path"],
            w.abs("Dashboards/Q3- Plan 2.md").string());
  EXPECT_FALSE(fs::exists(w.abs("Dashboards/Q3- Plan 2.md")));

  // A given path with no file behind it counts as a new dashboard, not an edit.
  const Json fresh = w.json("propose_dashboard", Json{{"markdown", md}, {"path", "Boards/new.md"}}.dump());
  EXPECT_EQ(fresh["path"], w.abs("Boards/new.md").string());
  EXPECT_EQ(fresh["isEdit"], false);
  EXPECT_EQ(fresh["valid"], true);

  w.note("plain.md", "# just a note\n", false);
  EXPECT_EQ(w.error("propose_dashboard", Json{{"markdown", md}, {"path", "plain.md"}}.dump()),
            "plain.md: note is not a dashboard");
}

TEST(ProposeDashboard, RemoteWidgetsAreEmptyInThePreviewAndPrivateNotesStayOut) {
  World w;
  vault::PermissionsConfig p;
  p.aiExcludedFolders = {"Private"};
  w.setPermissions(p);
  w.note("Notes/open.md", "---\ntitle: Visible\n---\nx\n", false);
  w.note("Private/hidden.md", "---\ntitle: Withheld\n---\nx\n", false);
  w.note("Notes/pulse.md", "---\ntitle: Pulse\nsensitivity: health\n---\nx\n", false);
  const Json got =
      w.json("propose_dashboard", Json{{"markdown", board("Mixed", {kTable, kGoogle, kApple, kWeb})}}.dump());
  ASSERT_EQ(got["valid"], true) << got.dump();
  const Json& widgets = got["preview"]["widgets"];
  ASSERT_EQ(widgets.size(), 4u);
  const std::string rows = widgets[0].dump();
  EXPECT_NE(rows.find("Notes/open.md"), std::string::npos) << rows;
  // The whole answer is searched, not just the rows, so a withheld name in a summary or problem
  // would fail too.
  EXPECT_EQ(got.dump().find("hidden.md"), std::string::npos);
  EXPECT_EQ(got.dump().find("pulse.md"), std::string::npos);
  // Widgets fed from outside the vault's notes keep their place with no rows and an explanation,
  // and the proposal stays valid.
  for (int i : {1, 2, 3}) {
    EXPECT_EQ(widgets[i]["rows"], Json::array()) << widgets[i].dump();
    EXPECT_EQ(widgets[i]["error"],
              "rows from this source are shown once the dashboard is in the vault; the preview omits them");
  }
  // The target note is held to the same rules: its text would go back as oldText.
  w.note("Private/board.md", board("Secret board", {kTable}), false);
  EXPECT_EQ(w.error("propose_dashboard",
                    R"({"widgetPatch":{"path":"Private/board.md","blockYAML":"id: x\ntype: text\nmarkdown: hi"}})"),
            "note is excluded from AI features (Settings → Permissions & Privacy)");
}

TEST(ProposeDashboard, Errors) {
  World w;
  put(w.abs("Boards/sealed.md"), std::string(vault::kArmorHeader) + "\nx\n");
  // Pairs of arguments and expected error. The incomplete patch names a note this vault lacks, so
  // arguments are checked before files; the sealed note comes with an incomplete widget, so
  // encryption is refused before the block is validated.
  const char* cases[][2] = {
      {"{}", "provide either markdown or widgetPatch"},
      {R"({"markdown":"   "})", "provide either markdown or widgetPatch"},
      {R"({"widgetPatch":{"path":"Boards/b.md"}})", "widgetPatch requires both path and blockYAML"},
      {R"({"widgetPatch":{"path":"Boards/sealed.md","blockYAML":"id: a"}})",
       "note is PGP-encrypted; encrypted notes are excluded from AI features (GN-288)"},
      {R"({"widgetPatch":"x"})", "invalid arguments: \"widgetPatch\" must be an object, got string"},
  };
  for (const auto& c : cases) EXPECT_EQ(w.error("propose_dashboard", c[0]), c[1]) << c[0];
  // Bad markdown is answered as an invalid proposal, unlike the bad arguments above, which are
  // tool errors.
  const Json broken = w.json("propose_dashboard", R"({"markdown":"# no front matter"})");
  EXPECT_EQ(broken["valid"], false);
  EXPECT_EQ(broken["summary"], "Dashboard markdown failed validation: note is not a dashboard");
}

}  // namespace
}  // namespace zz::app
