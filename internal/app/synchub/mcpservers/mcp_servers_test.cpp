// The sync hub's MCP servers over the MCP family's real servers file, token
// store and guarded clients. Servers sit on a pretend home network (the
// "mcp_lan" peer: ".local" names at 192.168.1.30, connected to a loopback
// port), so the guard's home-hub checks run as for a user's hub. Each test
// runs in a network namespace of its own (tests/support/in-netns): the npm
// reference server listens on every interface.
#include "internal/app/synchub/mcpservers/mcp_servers.h"

#include <gtest/gtest.h>
#include <re2/re2.h>

#include <algorithm>
#include <atomic>
#include <set>
#include <thread>

#include "base/fs.h"
#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "internal/aitools/tool.h"
#include "internal/app/host/test_support.h"
#include "internal/app/mcpclient/feature.h"
#include "internal/app/synchub/atomic_json.h"
#include "internal/mcpclient/peer_support.h"
#include "internal/mcpclient/test_support.h"

namespace zz::app {
namespace {

namespace mc = mcpclient;
using mc::testing::FakeServer;
using mc::testing::idOf;
using mc::testing::kEverythingServer;
using mc::testing::NodePeer;

// Both the harness clock and seed use this time, so a kept time and a fresh one can be compared as
// exact text.
constexpr const char* kCheckedAt = "2026-12-28T10:00:00Z";
constexpr const char* kOff = "this integration is turned off (Settings → Integrations)";

// A result without an error gives a readable placeholder, so a call that wrongly succeeds shows up
// as a text mismatch and error() is not asked for on a success.
template <class R>
std::string errorOf(const R& r) {
  return r ? std::string("(no error)") : r.error().Message();
}

// The MCP family and the hub's MCP servers wired as features.cpp wires
// them, with tokens in memory; every home-network server is the one on
// lanPort.
struct Harness {
  // Tests that send no request pass port 1; the others pass the port of the server they started.
  explicit Harness(int lanPort) {
    AppPlatform p{std::make_shared<platform::ScriptedDialogs>(), std::make_shared<platform::RecordingUrlOpener>(),
                  std::make_shared<testing::RecordingEvents>()};
    // The peer has to be added before the platform is moved into the host on the next line.
    EXPECT_TRUE(p.peers.add("mcp_lan", "http://127.0.0.1:" + std::to_string(lanPort)));
    host = std::make_unique<Host>(std::move(p), AppTimings{});
    // Built in order of need: the MCP family refers to the host, and the hub's connector to the
    // family's servers file and token store. The callbacks capture this, so a harness must stay
    // where it was built.
    mcp = std::make_unique<MCPFeature>(*host, MCPFeature::Deps{[this] { return switchOn.load(); }, secrets});
    hub = std::make_unique<MCPServersConnector>(MCPServersDeps{
        &mcp->serversFile(), mcp->mcpTokenStore(), [this](const mc::ServerConfig& c) { return mcp->buildMCPClient(c); },
        [this] { return mcp->mcpClientOn(); },
        [this] {
          // The new registry is filled before the lock is taken and only swapped in under it. That
          // keeps mu a leaf lock, as AddTools runs without it.
          auto r = std::make_shared<aitools::Registry>();
          mcp->AddTools(*r);
          std::lock_guard lk(mu);
          registry = std::move(r);
          ++rebuilds;
        },
        [] { return *base::ParseRFC3339(kCheckedAt); }});
  }

  const fs::path& file() const { return mcp->serversFile().path(); }
  // A missing file reads as empty text, so tests that care about the difference check fs::exists.
  std::string fileText() const {
    auto t = base::readWholeFile(file());
    return t ? *t : "";
  }
  std::vector<std::string> toolNames() {
    std::lock_guard lk(mu);
    std::vector<std::string> out;
    // Before the first rebuild there is no registry, which counts as no tools.
    if (registry) {
      for (const auto& t : registry->List()) out.push_back(t.Name);
    }
    return out;
  }
  int rebuildCount() {
    std::lock_guard lk(mu);
    return rebuilds;
  }
  // Seeds the file with one entry as discovery would have left it.
  void seed(const mc::ServerConfig& cfg, std::vector<std::string> tools) {
    mc::ServerEntry e{cfg, {}, kCheckedAt};
    for (auto& t : tools) e.tools.push_back({t, "", R"({"type":"object"})", {}, false});
    // Goes to the servers file directly and not through the connector, so no rebuild is counted
    // and the registry stays unset until the next save.
    ASSERT_TRUE(
        mcp->serversFile().mutateMCPManifest([&](auto& entries) { entries.push_back(e); }, writeSyncHubAtomicJSON));
  }

  // Members are destroyed in reverse order: the connector, the MCP family and the host are gone
  // before the environment variable is restored and the directory removed.
  base::testing::TempDir home{"zz-mcp-hub"};
  base::testing::ScopedEnv xdg{"XDG_CONFIG_HOME", (home / "config").string()};
  // Atomic because the saving threads of ConcurrentSavesAllLand read it through the switch
  // callback.
  std::atomic<bool> switchOn{true};
  std::shared_ptr<platform::MemorySecretStore> secrets = std::make_shared<platform::MemorySecretStore>();
  std::unique_ptr<Host> host;
  std::unique_ptr<MCPFeature> mcp;
  std::unique_ptr<MCPServersConnector> hub;
  std::mutex mu;  // guards registry and rebuilds; leaf lock
  std::shared_ptr<const aitools::Registry> registry;
  int rebuilds = 0;
};

SaveMCPServerRequest lanServer(const std::string& id = "", const std::string& host = "hub.local") {
  SaveMCPServerRequest r;
  r.id = id;
  r.name = "Home hub";
  r.endpoint = "http://" + host + ":8123/mcp";
  // Plain http to a .local name needs both homeHubLan and allowInsecureHttp; without them the save
  // is refused before a test gets to its own point.
  r.homeHubLan = r.allowInsecureHttp = r.enabled = true;
  return r;
}

// An MCP endpoint that answers initialize and lists `tools`; `onList` runs
// while a listing is being answered.
void answerMCP(FakeServer& s, Json tools, std::function<void()> onList = {}) {
  // Copies tools and onList into the handler, which runs long after this function has returned.
  s.Handle([tools, onList](const httplib::Request& req, httplib::Response& res) {
    // Parsing without exceptions: a body that is not JSON gives a value that is no object, and so
    // an empty method name instead of a throw on the server's thread.
    const Json body = Json::parse(req.body, nullptr, false);
    const std::string method = body.is_object() ? body.value("method", "") : "";
    // A JSON-RPC notification has no id and expects no result, so it is only accepted.
    if (method.starts_with("notifications/")) {
      res.status = 202;
      return;
    }
    // Methods other than the two below, a tool call among them, get an empty result.
    Json result = Json::object();
    if (method == "initialize") {
      result = {{"protocolVersion", "2025-03-26"}, {"serverInfo", {{"name", "fake"}}}};
    } else if (method == "tools/list") {
      if (onList) onList();
      result = {{"tools", tools}};
    }
    // The answer repeats the request's id, by which a JSON-RPC client matches it to its call.
    res.set_content(R"({"jsonrpc":"2.0","id":)" + idOf(req) + R"(,"result":)" + result.dump() + "}",
                    "application/json");
  });
}

// The annotations key is left out unless readOnly is set, so the default is a tool that gives no
// hint at all.
Json oneTool(const std::string& name, bool readOnly = false) {
  Json t = {{"name", name}, {"inputSchema", {{"type", "object"}}}};
  if (readOnly) t["annotations"] = {{"readOnlyHint", true}};
  return Json::array({t});
}

TEST(MCPServers, SaveRefusesWhatTheRulesForbidAndStoresNothing) {
  struct Case {
    const char* name;
    std::function<void(SaveMCPServerRequest&, Harness&)> change;
    const char* err;
  };
  // Each case starts from a request that would be accepted and spoils one aspect, so the message
  // shows which rule refused it. The .local case uses https, because plain http would break a
  // second rule at the same time.
  const Case cases[] = {
      {"switched off", [](auto&, Harness& h) { h.switchOn = false; }, kOff},
      {"stdio", [](auto& r, auto&) { r.transport = "stdio"; },
       "stdio MCP transport and local subprocess execution are forbidden (ADR 014)"},
      {"a command", [](auto& r, auto&) { r.command = "npx server"; },
       "stdio MCP transport and local subprocess execution are forbidden (ADR 014)"},
      {"another transport", [](auto& r, auto&) { r.transport = "sse"; },
       "invalid MCP server configuration: unsupported transport \"sse\""},
      {"a blank name", [](auto& r, auto&) { r.name = "  "; },
       "invalid MCP server configuration: name must be 1-120 characters"},
      {"an id with a blank inside", [](auto& r, auto&) { r.id = "my hub"; },
       "invalid MCP server configuration: id must be 1-80 ASCII letters, digits, '-' or '_'"},
      {"plain http to a public address",
       [](auto& r, auto&) {
         r.endpoint = "http://93.184.216.34/mcp";
         r.homeHubLan = r.allowInsecureHttp = false;
       },
       "disallowed MCP endpoint: cloud MCP requires https://"},
      {"a .local name off the home network",
       [](auto& r, auto&) {
         r.endpoint = "https://hub.local/mcp";
         r.homeHubLan = r.allowInsecureHttp = false;
       },
       "disallowed MCP endpoint: .local hostnames require HomeHubLAN=true"},
      {"the credential store refuses",
       [](auto&, Harness& h) {
         h.secrets->SetFailure([](const std::string&, const std::string&) { return Error("keychain said no"); });
       },
       "keychain said no"},
  };
  for (const auto& c : cases) {
    Harness h(1);
    auto req = lanServer();
    // A real token is part of every request, so the empty credential store below proves that
    // validation comes before the token is saved.
    req.bearerToken = "tok-1";
    c.change(req, h);
    auto saved = h.hub->SyncHubMCPSaveServer(req);
    ASSERT_FALSE(saved) << c.name;
    EXPECT_EQ(saved.error().Message(), c.err) << c.name;
    // The file must not even exist: a refused save may not leave an empty list behind.
    EXPECT_FALSE(fs::exists(h.file())) << c.name;
    EXPECT_TRUE(h.secrets->Entries().empty()) << c.name;
    EXPECT_EQ(h.rebuildCount(), 0) << c.name;
  }
}

TEST(MCPServers, SaveListAndDeleteKeepTheFileAndTheTokenApart) {
  Harness h(1);
  auto listed = h.hub->SyncHubMCPListServers();
  ASSERT_TRUE(listed);
  EXPECT_TRUE(listed->empty());
  EXPECT_FALSE(fs::exists(h.file())) << "listing creates no file";

  // A new server gets its id; the file leaves out what is empty.
  auto req = lanServer();
  // The blanks around the name and the token are there to be trimmed.
  req.name = "  Home hub ";
  req.bearerToken = " tok-secret-1 ";
  auto saved = h.hub->SyncHubMCPSaveServer(req);
  ASSERT_TRUE(saved) << saved.error().Message();
  const std::string id = saved->config.ID;
  EXPECT_TRUE(RE2::FullMatch(id, "mcp_[0-9a-f]{12}")) << id;
  EXPECT_EQ(saved->config.Name, "Home hub");
  EXPECT_EQ(saved->config.Slug, id);
  EXPECT_EQ(saved->config.Transport, "streamable_http");
  EXPECT_TRUE(saved->hasAuthToken);
  // The view always spells out an empty tools list, while the file checked below leaves the key
  // out.
  EXPECT_EQ(DumpJson(Json(*saved)["tools"]), "[]");
  EXPECT_FALSE(Json(*saved).contains("lastCheckedAt"));
  const Json file = Json::parse(h.fileText());
  EXPECT_EQ(file["servers"].size(), 1u);
  EXPECT_FALSE(file["servers"][0].contains("tools"));
  EXPECT_FALSE(file["servers"][0].contains("lastCheckedAt"));
  EXPECT_EQ(h.fileText().find("tok-secret-1"), std::string::npos);
  EXPECT_EQ(h.mcp->mcpTokenStore()->Load(id)->AccessToken, "tok-secret-1");
  // Listing does not rebuild the tools, so only the save counts.
  EXPECT_EQ(h.rebuildCount(), 1);

  // An empty or blank token leaves the stored one.
  for (const char* blank : {"", "   "}) {
    auto again = lanServer(id);
    again.bearerToken = blank;
    auto view = h.hub->SyncHubMCPSaveServer(again);
    ASSERT_TRUE(view) << view.error().Message();
    EXPECT_TRUE(view->hasAuthToken);
    EXPECT_EQ(h.mcp->mcpTokenStore()->Load(id)->AccessToken, "tok-secret-1");
  }
  listed = h.hub->SyncHubMCPListServers();
  ASSERT_EQ(listed->size(), 1u) << "the same id is saved in place";
  EXPECT_TRUE((*listed)[0].hasAuthToken);

  // An unknown id deletes nothing and still writes the file.
  ASSERT_TRUE(h.hub->SyncHubMCPDeleteServer("mcp_nothing"));
  EXPECT_EQ(h.hub->SyncHubMCPListServers()->size(), 1u);
  ASSERT_TRUE(h.hub->SyncHubMCPDeleteServer(" " + id + " "));
  EXPECT_TRUE(h.hub->SyncHubMCPListServers()->empty());
  EXPECT_FALSE(h.mcp->mcpTokenStore()->Load(id)) << "the token goes with the server";
  // One first save, two saves with a blank token and two deletes make five. The delete of the
  // unknown id counts as well, since its write succeeded.
  EXPECT_EQ(h.rebuildCount(), 5);

  Harness fresh(1);
  ASSERT_TRUE(fresh.hub->SyncHubMCPDeleteServer("mcp_nothing"));
  // Deleting from a file that does not exist yet creates it with an empty list.
  EXPECT_EQ(Json::parse(fresh.fileText()), Json::parse(R"({"servers":[]})"));
}

TEST(MCPServers, ASaveThatMovesTheServerDropsItsCachedTools) {
  // A hub at a public address, so that each setting can change alone.
  SaveMCPServerRequest original;
  original.id = "hub";
  original.name = "Hub";
  original.endpoint = "https://93.184.216.34/mcp";
  original.homeHubLan = original.allowInsecureHttp = original.enabled = true;
  struct Case {
    const char* name;
    std::function<void(SaveMCPServerRequest&)> change;
    bool kept;
  };
  // The kept cases change only how the server is shown or used. The others change where its tools
  // come from or the rules for reaching it, so the cached list can no longer be relied on. The
  // address is https, which keeps the request valid when either of the two network flags is
  // dropped.
  const Case cases[] = {
      {"nothing", [](auto&) {}, true},
      {"the name", [](auto& r) { r.name = "Renamed"; }, true},
      {"switched off", [](auto& r) { r.enabled = false; }, true},
      {"read-only tools unprompted", [](auto& r) { r.allowUnpromptedReadOnly = true; }, true},
      {"the endpoint's host", [](auto& r) { r.endpoint = "https://93.184.216.35/mcp"; }, false},
      {"the endpoint's path", [](auto& r) { r.endpoint = "https://93.184.216.34/other"; }, false},
      {"off the home network", [](auto& r) { r.homeHubLan = false; }, false},
      {"plain http no longer allowed", [](auto& r) { r.allowInsecureHttp = false; }, false},
  };
  for (const auto& c : cases) {
    Harness h(1);
    // The seeded entry passes the same validation as a save. Otherwise the cleaned form of the
    // saved one could differ from it, and even the case that changes nothing might lose its tools.
    auto cfg = mc::ValidateServerConfig(
        mc::ServerConfig{original.id, original.name, "", "", original.endpoint, "", {}, true, true, false, true});
    ASSERT_TRUE(cfg) << cfg.error().Message();
    h.seed(*cfg, {"echo"});
    auto req = original;
    c.change(req);
    auto saved = h.hub->SyncHubMCPSaveServer(req);
    ASSERT_TRUE(saved) << c.name << ": " << saved.error().Message();
    auto stored = h.mcp->serversFile().Load();
    ASSERT_EQ(stored->size(), 1u);
    EXPECT_EQ((*stored)[0].tools.size(), c.kept ? 1u : 0u) << c.name;
    EXPECT_EQ((*stored)[0].lastCheckedAt, c.kept ? kCheckedAt : "") << c.name;
    EXPECT_EQ(saved->tools.size(), c.kept ? 1u : 0u) << c.name;
    // The cache and the registry differ in one case: a server switched off keeps its one cached
    // tool but offers none to the assistant.
    EXPECT_EQ(h.toolNames().size(), c.kept && req.enabled ? 1u : 0u) << c.name;
  }
}

TEST(MCPServers, DiscoveryCachesTheToolsOnlyForTheServerItAsked) {
  FakeServer server;
  Harness h(server.Port());
  answerMCP(server, oneTool("lookup", true));
  auto saved = h.hub->SyncHubMCPSaveServer(lanServer("hub"));
  ASSERT_TRUE(saved);

  // The id is given with blanks around it and still finds the server.
  auto found = h.hub->SyncHubMCPDiscoverTools(Context::Background(), " hub ");
  ASSERT_TRUE(found) << found.error().Message();
  ASSERT_EQ(found->size(), 1u);
  EXPECT_TRUE((*found)[0].ReadOnlyHint);
  auto view = (*h.hub->SyncHubMCPListServers())[0];
  EXPECT_EQ(view.lastCheckedAt, kCheckedAt);
  // A registry name is "mcp__", the server's id, "__" and the tool's name.
  EXPECT_EQ(h.toolNames(), std::vector<std::string>{"mcp__hub__lookup"});
  // The home hub's own rule was used: the request reached it by its name.
  EXPECT_EQ(server.Seen().front().Header("Host"), "hub.local:8123");

  // A server with no tools: the key goes, the time is fresh.
  answerMCP(server, Json::array());
  ASSERT_TRUE(h.hub->SyncHubMCPDiscoverTools(Context::Background(), "hub"));
  const Json file = Json::parse(h.fileText());
  EXPECT_FALSE(file["servers"][0].contains("tools"));
  EXPECT_EQ(file["servers"][0]["lastCheckedAt"], kCheckedAt);
  EXPECT_TRUE(h.toolNames().empty());

  // The server is moved while its list is on the way: the list belongs to
  // the old place and is not kept for the new one.
  answerMCP(server, oneTool("lookup", true),
            [&] { ASSERT_TRUE(h.hub->SyncHubMCPSaveServer(lanServer("hub", "moved.local"))); });
  // The save runs inside the handler, before the list is answered. Discovery then finds
  // moved.local where it had asked hub.local, and skips the entry. If it held anything the save
  // needs while waiting for the answer, the two would block each other here.
  ASSERT_TRUE(h.hub->SyncHubMCPDiscoverTools(Context::Background(), "hub"));
  view = (*h.hub->SyncHubMCPListServers())[0];
  EXPECT_EQ(view.config.Endpoint, "http://moved.local:8123/mcp");
  EXPECT_TRUE(view.tools.empty());
  EXPECT_TRUE(h.toolNames().empty());

  // Failures change nothing.
  auto missing = h.hub->SyncHubMCPDiscoverTools(Context::Background(), "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "MCP server \"nope\" not found");
  // Replaces the handler, so the failure already comes at initialize, before any tools are asked
  // for.
  server.Handle([](const httplib::Request&, httplib::Response& res) { res.status = 500; });
  const std::string before = h.fileText();
  const int rebuilds = h.rebuildCount();
  auto failed = h.hub->SyncHubMCPDiscoverTools(Context::Background(), "hub");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().Message(), "mcp [hub] initialize: upstream HTTP error (HTTP 500)");
  // The time of the last check is part of this text, so a failed attempt does not pass for a fresh
  // one.
  EXPECT_EQ(h.fileText(), before);
  EXPECT_EQ(h.rebuildCount(), rebuilds);
}

TEST(MCPServers, RecipeActionsThatMustNotLeaveAreRefusedBeforeAnyRequest) {
  FakeServer server;
  Harness h(server.Port());
  // The server would answer properly, so the refusals below come from the guards and not from a
  // dead peer.
  answerMCP(server, oneTool("echo"));
  ASSERT_TRUE(h.hub->SyncHubMCPSaveServer(lanServer("hub")));
  struct Case {
    const char* name;
    std::function<void(MCPExecuteActionRequest&)> change;
    const char* err;
  };
  const char* egress = "encrypted or health-sensitive data cannot be sent to MCP servers";
  // The values "Health " and " Health.Sleep" show that case and outer blanks do not get data past
  // the guard, and that a trigger counts as health by what stands before the dot. A variable named
  // sensitivity is enough as well.
  const Case cases[] = {
      {"from a recipe run", [](auto& r) { r.originRecipeId = "rec_0123456789ab"; },
       "skipping MCP recipe call: maxHops=1 origin loop guard"},
      {"health sensitivity", [](auto& r) { r.sensitivity = "Health "; }, egress},
      {"an encrypted note", [](auto& r) { r.encrypted = true; }, egress},
      {"a health trigger", [](auto& r) { r.triggerKind = " Health.Sleep"; }, egress},
      {"a health variable", [](auto& r) { r.variables["sensitivity"] = "health"; }, egress},
      {"an unknown server", [](auto& r) { r.serverId = "nope"; }, "MCP server \"nope\" not found"},
      {"switched off", [&h](auto&) { h.switchOn = false; }, kOff},
  };
  for (const auto& c : cases) {
    // The cases share one harness and the last one turns the switch off, so each starts by turning
    // it on.
    h.switchOn = true;
    MCPExecuteActionRequest req;
    req.serverId = "hub";
    req.toolName = "echo";
    req.templateArgs = {{"message", "{{ note.body }}"}};
    req.variables = {{"note.body", "private"}};
    c.change(req);
    auto r = h.hub->SyncHubMCPExecuteRecipeAction(Context::Background(), req);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().Message(), c.err) << c.name;
  }
  // Covers the save at the top too: storing a server does not contact it.
  EXPECT_TRUE(server.Seen().empty());
}

TEST(MCPServers, ConcurrentSavesAllLand) {
  Harness h(1);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int i = 0; i < 16; ++i) {
    // The index is captured by value, since the loop changes it while the threads run; the harness
    // and the counter are shared.
    threads.emplace_back([&h, &failures, i] {
      if (!h.hub->SyncHubMCPSaveServer(lanServer("hub_" + std::to_string(i)))) ++failures;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  auto listed = h.hub->SyncHubMCPListServers();
  ASSERT_TRUE(listed);
  std::set<std::string> ids;
  for (const auto& v : *listed) ids.insert(v.config.ID);
  // Saves that overwrote each other's list could all report success, so the test counts the 16
  // distinct ids and not only the failures.
  EXPECT_EQ(ids.size(), 16u);
}

TEST(MCPServers, AFileThatIsNotJSONIsReportedAndNeverOverwritten) {
  Harness h(1);
  // Nothing has been saved yet, so the test creates the directory itself.
  ASSERT_TRUE(base::mkdirAll(h.file().parent_path(), 0700));
  ASSERT_TRUE(base::atomicWriteFile(h.file(), "{\"servers\": [", 0600));
  // The calls run in the order listed while the vector is being built, all against the same broken
  // file. Mapping each value away gives them one common type, Result<>.
  const std::vector<std::pair<const char*, Result<>>> calls = {
      {"list", h.hub->SyncHubMCPListServers().map([](auto&&) {})},
      {"save", h.hub->SyncHubMCPSaveServer(lanServer("hub")).map([](auto&&) {})},
      {"delete", h.hub->SyncHubMCPDeleteServer("hub")},
      {"discover", h.hub->SyncHubMCPDiscoverTools(Context::Background(), "hub").map([](auto&&) {})},
  };
  for (const auto& [name, r] : calls) {
    ASSERT_FALSE(r) << name;
    EXPECT_TRUE(r.error().Message().starts_with("invalid mcp-servers.json: ")) << name << ": " << r.error().Message();
  }
  EXPECT_EQ(h.fileText(), "{\"servers\": [");
  // A rebuild comes only after a successful write, so the count stays at zero.
  EXPECT_EQ(h.rebuildCount(), 0);
}

// The npm reference server, reached as a home hub: no token, plain http.
TEST(MCPServersPeer, SaveDiscoverRunAndDeleteWithTheReferenceServer) {
  // The peer's port and the harness's are the same, so everything.local leads to this server.
  NodePeer peer({kEverythingServer, "streamableHttp"}, 3001);
  Harness h(3001);
  auto req = lanServer("", "everything.local");
  req.name = "Everything";
  auto saved = h.hub->SyncHubMCPSaveServer(req);
  ASSERT_TRUE(saved) << saved.error().Message();
  const std::string id = saved->config.ID;
  EXPECT_FALSE(saved->hasAuthToken);
  EXPECT_TRUE(h.toolNames().empty()) << "never probed: no tools";

  auto tools = h.hub->SyncHubMCPDiscoverTools(Context::Background(), id);
  ASSERT_TRUE(tools) << tools.error().Message();
  auto echo = std::find_if(tools->begin(), tools->end(), [](const auto& t) { return t.Name == "echo"; });
  ASSERT_NE(echo, tools->end());
  const std::string echoTool = "mcp__" + id + "__echo";
  auto names = h.toolNames();
  // Every discovered tool reaches the registry, not just the ones marked read-only.
  EXPECT_EQ(names.size(), tools->size());
  EXPECT_NE(std::find(names.begin(), names.end(), echoTool), names.end());
  // The cached schema is the server's own.
  auto stored = (*h.hub->SyncHubMCPListServers())[0];
  EXPECT_EQ(stored.tools.size(), tools->size());
  // Compared as parsed JSON, so spacing in the stored text makes no difference.
  EXPECT_EQ(Json::parse(stored.tools[0].InputSchema), Json::parse((*tools)[0].InputSchema));

  MCPExecuteActionRequest run;
  run.serverId = id;
  run.toolName = "echo";
  // The placeholder is filled from the variables before the call: "{{ user.name }}" becomes "Ada",
  // and the server answers "Echo: Ada".
  run.templateArgs = {{"message", "{{ user.name }}"}};
  run.variables = {{"user.name", "Ada"}};
  auto echoed = h.hub->SyncHubMCPExecuteRecipeAction(Context::Background(), run);
  ASSERT_TRUE(echoed) << echoed.error().Message();
  ASSERT_EQ(echoed->Content.size(), 1u);
  EXPECT_EQ(echoed->Content[0].Text, "Echo: Ada");
  EXPECT_FALSE(echoed->IsError);

  // Off, the tools leave the registry and stay cached; on, they are back.
  req.id = id;
  req.enabled = false;
  ASSERT_TRUE(h.hub->SyncHubMCPSaveServer(req));
  EXPECT_TRUE(h.toolNames().empty());
  // Switching a server off does not change where its tools come from, so the save keeps the cache
  // and no new discovery is needed to bring them back.
  EXPECT_EQ((*h.hub->SyncHubMCPListServers())[0].tools.size(), tools->size());
  req.enabled = true;
  ASSERT_TRUE(h.hub->SyncHubMCPSaveServer(req));
  EXPECT_EQ(h.toolNames().size(), tools->size());

  // With the switch off only listing and deleting work.
  h.switchOn = false;
  // The request itself is valid and was accepted a moment ago, so the switch alone explains the
  // refusal.
  EXPECT_EQ(errorOf(h.hub->SyncHubMCPSaveServer(req)), kOff);
  EXPECT_EQ(errorOf(h.hub->SyncHubMCPDiscoverTools(Context::Background(), id)), kOff);
  EXPECT_EQ(errorOf(h.hub->SyncHubMCPExecuteRecipeAction(Context::Background(), run)), kOff);
  ASSERT_EQ(h.hub->SyncHubMCPListServers()->size(), 1u);
  h.switchOn = true;
  ASSERT_TRUE(h.hub->SyncHubMCPDeleteServer(id));
  EXPECT_TRUE(h.hub->SyncHubMCPListServers()->empty());
  EXPECT_TRUE(h.toolNames().empty());
}

}  // namespace
}  // namespace zz::app
