/*
 * Checks how the tools cached in mcp-servers.json enter an assistant's registry and how a call to
 * one reaches its server. The harness keeps the configuration in a temporary directory, and
 * AddTools fills a new registry from the file, the switch and the HTTP hook as they stand at that
 * moment. A registered tool keeps the client it was given, so a change of hook shows only in a
 * registry filled afterwards. The second test depends on its order: a refused call, a hooked one,
 * then one with a stored token, all counted on the same fake server.
 */
#include "internal/app/mcpclient/feature.h"

#include <gtest/gtest.h>

#include "base/fs.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "internal/aitools/tool.h"
#include "internal/app/host/test_support.h"
#include "internal/mcpclient/test_support.h"

namespace zz::app {
namespace {

using mcpclient::testing::FakeServer;
using mcpclient::testing::LoopbackClient;

// One server record in the shape the servers file holds. The id doubles as the name, and a server
// without tools gets an empty lastCheckedAt. Plain http is allowed because the test endpoints use
// it.
Json entry(const std::string& id, bool enabled, std::vector<std::string> tools, const std::string& endpoint) {
  Json list = Json::array();
  for (const auto& t : tools)
    list.push_back({{"name", t}, {"inputSchema", {{"type", "object"}}}, {"annotations", Json::object()}});
  return {{"config",
           {{"id", id},
            {"name", id},
            {"endpoint", endpoint},
            {"homeHubLan", true},
            {"allowInsecureHttp", true},
            {"enabled", enabled}}},
          {"tools", list},
          {"lastCheckedAt", tools.empty() ? "" : "2026-12-01T10:00:00Z"}};
}

// The temporary directory and the variable come before the host, whose configuration directory
// must lie inside them. switchOn is read through a lambda, so a test can change it after
// construction.
struct Harness {
  base::testing::TempDir home{"zz-mcp-app"};
  base::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", (home / "config").string()};
  bool switchOn = true;
  std::unique_ptr<Host> host = std::make_unique<Host>(
      AppPlatform{std::make_shared<platform::ScriptedDialogs>(), std::make_shared<platform::RecordingUrlOpener>(),
                  std::make_shared<testing::RecordingEvents>()},
      AppTimings{});
  MCPFeature mcp{*host, {[this] { return switchOn; }, std::make_shared<platform::MemorySecretStore>()}};

  void write(const std::string& text) {
    // The temporary home starts out empty, so the directory has to be made before the file can be
    // written.
    ASSERT_TRUE(base::mkdirAll(host->configDir(), 0700));
    ASSERT_TRUE(base::atomicWriteFile(host->configDir() / "mcp-servers.json", text, 0600));
  }
  // Starts from an empty registry, so the names returned come from this feature alone, in
  // registration order.
  std::vector<std::string> tools() {
    aitools::Registry reg;
    mcp.AddTools(reg);
    std::vector<std::string> out;
    for (const auto& t : reg.List()) out.push_back(t.Name);
    return out;
  }
};

TEST(MCPFeature, TheRegistryStepTakesTheCachedToolsOfEnabledServers) {
  const std::string ep = "http://hub.example.com:8123/mcp";
  // Only alpha and omega can contribute. "off" is disabled, "never_probed" has no cached tools,
  // and "bad_endpoint" is skipped without stopping the loop, which omega after it shows.
  const Json servers = {
      {"servers",
       {entry("alpha", true, {"one", "two"}, ep), entry("off", false, {"three"}, ep),
        entry("never_probed", true, {}, ep), entry("bad_endpoint", true, {"four"}, "https://127.0.0.1/mcp"),
        entry("omega", true, {"five"}, ep)}}};
  struct Case {
    const char* name;
    std::optional<std::string> file;
    bool on;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"servers in file order", DumpJson(servers), true, {"mcp__alpha__one", "mcp__alpha__two", "mcp__omega__five"}},
      {"switched off", DumpJson(servers), false, {}},
      {"no file", std::nullopt, true, {}},
      {"not JSON", "{servers", true, {}},
      {"servers of the wrong kind", R"({"servers":"alpha"})", true, {}},
  };
  for (const auto& c : cases) {
    // A harness for each case, so no servers file carries over to the next; nullopt leaves the
    // file out altogether.
    Harness h;
    h.switchOn = c.on;
    if (c.file) h.write(*c.file);
    EXPECT_EQ(h.tools(), c.want) << c.name;
  }
  Harness h;
  h.write("{servers");
  // Loads the file directly to see the error that the registry step swallows.
  auto bad = h.mcp.serversFile().Load();
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Message().starts_with("invalid mcp-servers.json: invalid JSON")) << bad.error().Message();
}

TEST(MCPFeature, ToolsCallTheirServerThroughTheTestHook) {
  FakeServer srv;
  srv.Handle([](const httplib::Request& req, httplib::Response& res) {
    auto body = *ParseJson(req.body);
    // A JSON-RPC message without an id is a notification: it gets a bare 202, since there is no
    // request to answer.
    if (!body.contains("id")) {
      res.status = 202;
      return;
    }
    // Any request other than initialize gets the tool result, under the id it was sent with.
    const std::string result = body["method"] == "initialize"
                                   ? R"({"protocolVersion":"2025-03-26","serverInfo":{"name":"fake"}})"
                                   : R"({"content":[{"type":"text","text":"done"}]})";
    res.set_content(R"({"jsonrpc":"2.0","id":)" + mcpclient::testing::idOf(req) + ",\"result\":" + result + "}",
                    "application/json");
  });
  Harness h;
  h.write(DumpJson(Json{
      {"servers", {entry("hub", true, {"act"}, "http://hub.example.com:" + std::to_string(srv.Port()) + "/mcp")}}}));
  aitools::Registry reg;
  h.mcp.AddTools(reg);
  auto act = reg.Lookup("mcp__hub__act");
  ASSERT_TRUE(act);
  // The cached entry has empty annotations, and a tool that does not declare itself read-only is
  // not taken for one.
  EXPECT_FALSE(act->ReadOnly);
  // Without the hook the guard refuses the name's private address.
  auto guarded = act->Execute(Context::Background(), "{}");
  ASSERT_FALSE(guarded);
  // The message names initialize because the session opens at the first call, not at registration.
  // The server has seen nothing, so the refusal came before any request.
  EXPECT_TRUE(guarded.error().Message().starts_with("mcp [hub] initialize: ")) << guarded.error().Message();
  EXPECT_TRUE(srv.Seen().empty());

  h.mcp.setMCPHTTPClient(std::make_shared<LoopbackClient>());
  // The tool in reg still holds its guarded client, so the hook needs a registry filled after it
  // was set.
  aitools::Registry hooked;
  h.mcp.AddTools(hooked);
  auto r = hooked.Lookup("mcp__hub__act")->Execute(Context::Background(), "{}");
  ASSERT_TRUE(r) << r.error().Message();
  EXPECT_EQ(*r, R"({"content":[{"type":"text","text":"done"}]})");
  std::vector<std::string> methods;
  for (const auto& s : srv.Seen()) {
    methods.push_back((*ParseJson(s.body))["method"]);
    EXPECT_FALSE(s.HasHeader("Authorization")) << "no token stored";
  }
  // The first call opens the session with the handshake, and the tool call follows it.
  EXPECT_EQ(methods, (std::vector<std::string>{"initialize", "notifications/initialized", "tools/call"}));

  // The clients read the process's one token store: a token saved for the
  // server is never sent over this plain http endpoint.
  ASSERT_TRUE(h.mcp.mcpTokenStore()->Save("hub", {"tok-123", "Bearer"}));
  aitools::Registry withToken;
  h.mcp.AddTools(withToken);
  // Taken before the call, so the equal count below proves that not even initialize was sent.
  const std::size_t seen = srv.Seen().size();
  auto refused = withToken.Lookup("mcp__hub__act")->Execute(Context::Background(), "{}");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Message().find("bearer token is only sent over https"), std::string::npos)
      << refused.error().Message();
  EXPECT_EQ(srv.Seen().size(), seen);
}

}  // namespace
}  // namespace zz::app
