// The assistant's tool registry in the application: the sources' order and
// counts, read-only tools, the MCP servers' tools, and a rebuild under a
// running turn.
#include <gtest/gtest.h>

#include <set>

#include "base/fs.h"
#include "internal/app/compose_test_support.h"

namespace zz::app {
namespace {

using namespace compose;

// Each case starts the whole application and compares the registry's names in order: built-in
// tools, then those of MCP servers, then Google's.
TEST(AppToolRegistry, OrderAndCountsBySource) {
  aitools::Tool echo{"mcp__srv__echo", "echo", "{}", nullptr, true};
  // Has the name of a built-in tool, to show what a clash does.
  aitools::Tool shadow{"read_note", "an MCP tool with a built-in's name", "{}", nullptr, true};
  struct Case {
    const char* name;
    std::string failInit;
    std::vector<aitools::Tool> mcp;
    std::vector<std::string> want;
  };
  std::vector<std::string> all = kBuiltInTools;
  all.insert(all.end(), kGoogleTools.begin(), kGoogleTools.end());
  // Only echo adds a name. The shadowing tool takes the place of read_note in the list, so the
  // expected names do not mention it separately.
  std::vector<std::string> withMcp = kBuiltInTools;
  withMcp.push_back("mcp__srv__echo");
  withMcp.insert(withMcp.end(), kGoogleTools.begin(), kGoogleTools.end());
  const std::vector<Case> cases = {
      {"every service", "", {}, all},
      {"google failed", "google-auth", {}, kBuiltInTools},
      {"mcp tools, one shadowing", "", {echo, shadow}, withMcp},
  };
  for (const auto& c : cases) {
    Harness h;
    // Names the service whose start is made to fail; in that case Google's tools must be missing
    // while the built-in ones stay.
    h.script.failGoogleInit = c.failInit;
    h.script.mcpTools = c.mcp;
    h.make();
    h.start();
    auto reg = h.tools();
    ASSERT_TRUE(reg) << c.name;
    EXPECT_EQ(names(*reg), c.want) << c.name;
    // The names alone cannot show who won the clash, so the description is compared: a lookup of
    // read_note must find the MCP tool.
    if (!c.mcp.empty()) {
      EXPECT_EQ(reg->Lookup("read_note")->Description, shadow.Description);
    }
    h.app->shutdown(Context::Background());
  }
  // Pins the sizes, 29 built-in and 16 Google tools making 45, so that adding or dropping a tool
  // has to be noticed here.
  EXPECT_EQ(all.size(), 45u);
  EXPECT_EQ(kBuiltInTools.size(), 29u);
}

TEST(AppToolRegistry, ReadOnlyToolsRunWithoutConsentAndTakeNoParameters) {
  // The expected read-only tools by name. A tool not listed must have its flag off, so a new
  // read-only tool has to be added here as well.
  const std::set<std::string> readOnly = {"search_notes",
                                          "read_note",
                                          "list_dashboards",
                                          "list_dashboard_templates",
                                          "list_reminders",
                                          "list_tags",
                                          "search_notes_by_tag",
                                          "list_vault_folders",
                                          "list_note_templates",
                                          "suggest_document_edits",
                                          "format_document",
                                          "list_cross_suite_documents",
                                          "read_cross_suite_document",
                                          "tasksync_list",
                                          "tasksync_status",
                                          "list_calendar_events",
                                          "list_drive_folders",
                                          "search_drive_files",
                                          "list_task_lists",
                                          "list_tasks",
                                          "list_docs",
                                          "read_doc",
                                          "read_sheet",
                                          "search_contacts"};
  Harness h;
  h.make();
  h.start();
  auto reg = h.tools();
  // The loop below checks only the tools that are present, so the count guards against one having
  // gone missing.
  ASSERT_EQ(reg->Len(), 45u);
  // The families built so far describe their own parameters.
  const std::set<std::string> built = {"search_notes",
                                       "read_note",
                                       "propose_note_edit",
                                       "create_note",
                                       "create_dashboard_from_template",
                                       "propose_dashboard",
                                       "create_reminder",
                                       "cancel_reminder",
                                       "search_notes_by_tag",
                                       "add_note_tags",
                                       "rename_tag",
                                       "list_task_lists",
                                       "list_tasks",
                                       "create_task",
                                       "complete_task",
                                       "list_calendar_events",
                                       "create_calendar_event",
                                       "update_calendar_event",
                                       "delete_calendar_event",
                                       "list_drive_folders",
                                       "create_drive_folder",
                                       "search_drive_files",
                                       "list_docs",
                                       "read_doc",
                                       "create_doc",
                                       "read_sheet",
                                       "search_contacts",
                                       "suggest_document_edits",
                                       "format_document",
                                       "tasksync_create",
                                       "tasksync_complete",
                                       "list_cross_suite_documents",
                                       "read_cross_suite_document",
                                       "sync_cross_suite_document",
                                       "update_spreadsheet_cells",
                                       "resolve_cross_suite_conflict"};
  for (const auto& t : reg->List()) {
    // Compares in both directions: a listed tool must be read-only and an unlisted one must not
    // be.
    EXPECT_EQ(t.ReadOnly, readOnly.count(t.Name) > 0) << t.Name;
    // A tool outside the built set must carry exactly this empty object schema; one inside it is
    // not compared, so its real schema can change freely.
    if (!built.count(t.Name)) {
      EXPECT_EQ(t.Parameters, R"({"type":"object","properties":{}})") << t.Name;
    }
  }
  h.app->shutdown(Context::Background());
}

// The expected names show the pattern: tool find_lead of the server with id crm becomes
// mcp__crm__find_lead, and addLead keeps its capitals.
TEST(AppToolRegistry, TheConfiguredMCPServersToolsComeBeforeGoogles) {
  // Builds one entry of mcp-servers.json: the server's configuration together with the tools
  // remembered for it.
  auto server = [](const std::string& id, bool enabled, const std::vector<std::string>& tools) {
    Json list = Json::array();
    for (const auto& t : tools) list.push_back({{"name", t}, {"annotations", Json::object()}});
    return Json{
        {"config", {{"id", id}, {"name", id}, {"endpoint", "https://mcp.example.com/mcp"}, {"enabled", enabled}}},
        {"tools", list},
        {"lastCheckedAt", ""}};
  };
  // Three servers, of which only crm may contribute: off is disabled, so its tool x must not
  // appear, and fresh is enabled but has no tools.
  const Json file = {
      {"servers",
       {server("crm", true, {"find_lead", "addLead"}), server("off", false, {"x"}), server("fresh", true, {})}}};
  // The second round turns the MCP client off as a whole; then even the enabled crm server adds
  // nothing.
  for (bool on : {true, false}) {
    Harness h;
    // The tools must come from the two files written below, not from the harness's script.
    h.fakeMCP = false;
    const fs::path dir = h.home.dir() / "XDG_CONFIG_HOME" / "zariva-zedizedu";
    // The folder and both files have to be in place before make and start, because the registry is
    // checked right after the start, with no rebuild in between.
    ASSERT_TRUE(base::mkdirAll(dir, 0700));
    ASSERT_TRUE(
        base::atomicWriteFile(dir / "integrations.json", DumpJson(Json{{"mcpClient", {{"enabled", on}}}}), 0600));
    ASSERT_TRUE(base::atomicWriteFile(dir / "mcp-servers.json", DumpJson(file), 0600));
    h.make();
    h.start();
    std::vector<std::string> want = kBuiltInTools;
    if (on) want.insert(want.end(), {"mcp__crm__find_lead", "mcp__crm__addLead"});
    want.insert(want.end(), kGoogleTools.begin(), kGoogleTools.end());
    EXPECT_EQ(names(*h.tools()), want) << on;
    h.app->shutdown(Context::Background());
  }
}

// A running turn keeps the registry it was given; a rebuild puts a new one beside it and does not
// alter the old one.
TEST(AppToolRegistry, RebuildLeavesARunningTurnOnItsRegistry) {
  Harness h;
  h.make();
  h.start();
  // Stands for the running turn: it holds on to the registry from before the rebuild.
  auto turn = h.tools();
  h.script.mcpTools = {aitools::Tool{"mcp__srv__new", "", "{}", nullptr, true}};
  // Changing the script alone does not alter the registry; the rebuild is what picks up the new
  // tool.
  h.app->feature<AIToolsFeature>()->rebuildAIToolRegistry();
  EXPECT_EQ(turn->Len(), 45u);
  EXPECT_FALSE(turn->Lookup("mcp__srv__new"));
  // One more than the 45 the turn still sees.
  EXPECT_EQ(h.tools()->Len(), 46u);
  // A tool of the old registry still answers, by its own switch.
  auto res = turn->Lookup("list_cross_suite_documents")->Execute(Context::Background(), "{}");
  // The error is the tool's own refusal because its setting is off, which shows that the call got
  // through to the tool although its registry had been replaced.
  ASSERT_FALSE(res);
  EXPECT_EQ(res.error().Message(), "cross-suite documents are turned off in settings");
  h.app->shutdown(Context::Background());
}

}  // namespace
}  // namespace zz::app
