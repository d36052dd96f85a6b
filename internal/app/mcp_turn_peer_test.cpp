// An assistant turn that uses a tool of a real MCP server (the npm
// reference server, tests/peers) through the whole application: the servers
// file and the integration switch read by the registry step, the consent
// gate's native dialog, and the model's next request carrying the tool's
// answer. Runs in a network namespace of its own (tests/support/in-netns).
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/app/aitools/feature.h"
#include "internal/app/app.h"
#include "internal/app/host/test_support.h"
#include "internal/app/mcpclient/feature.h"
#include "internal/automation/policy.h"
#include "internal/llm/client.h"
#include "internal/mcpclient/peer_support.h"
#include "internal/mcpclient/servers_file.h"
#include "internal/vault/integrations.h"
#include "tests/support/fake_model_server.h"

namespace zz::app {
namespace {

using mcpclient::testing::kEverythingServer;
using mcpclient::testing::LoopbackClient;
using mcpclient::testing::NodePeer;

// The chat turn's executor: the registry behind the consent policy.
class PolicyExecutor final : public llm::ToolExecutor {
 public:
  explicit PolicyExecutor(automation::PolicyRegistry p) : p_(std::move(p)) {}
  Result<std::string> Execute(const Context& ctx, std::string_view name, std::string_view args) override {
    return p_.Execute(ctx, name, args);
  }
  std::size_t Len() const override { return p_.Len(); }
  std::vector<aitools::Tool> List() const override { return p_.List(); }

 private:
  automation::PolicyRegistry p_;
};

TEST(MCPTurn, AnAssistantTurnCallsTheServersToolAfterTheUserSaidYes) {
  base::testing::TempDir home("zz-mcp-turn");
  for (const char* v : {"HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_DATA_HOME"}) {
    setenv(v, (home / v).c_str(), 1);
  }
  NodePeer peer({kEverythingServer, "streamableHttp"}, 3011);
  const Context bg = Context::Background();

  auto dialogs = std::make_shared<platform::ScriptedDialogs>();
  auto host = std::make_shared<Host>(AppPlatform{dialogs, std::make_shared<platform::RecordingUrlOpener>(),
                                                 std::make_shared<testing::RecordingEvents>()},
                                     AppTimings{});
  // The process's feature, with a credential store of its own: the
  // namespace has no keychain.
  vault::IntegrationsService switches(nullptr, nullptr);
  Replacements r;
  r.put<MCPFeature>(std::make_shared<MCPFeature>(
      *host, MCPFeature::Deps{[&switches] { return switches.integrationEnabled("mcpClient"); },
                              std::make_shared<platform::MemorySecretStore>()}));
  App app(host, std::move(r));
  app.startup(bg);
  app.markReady();
  auto* mcp = app.feature<MCPFeature>();
  auto* tools = app.feature<AIToolsFeature>();
  const std::size_t builtIn = tools->aiToolRegistry()->Len();
  mcp->setMCPHTTPClient(std::make_shared<LoopbackClient>());

  // As the sync hub's discovery leaves it: the server, its tools, switched on.
  mcpclient::ServerEntry entry;
  entry.config = peer.Config("everything");
  entry.config.Enabled = true;
  {
    auto discovery = mcp->buildMCPClient(entry.config);
    ASSERT_TRUE(discovery);
    ASSERT_TRUE((*discovery)->Initialize(bg));
    entry.tools = *(*discovery)->ListTools(bg);
    entry.lastCheckedAt = "2026-12-01T10:00:00Z";
  }
  ASSERT_TRUE(
      base::atomicWriteFile(mcp->serversFile().path(), DumpJson(Json{{"servers", Json::array({Json(entry)})}}), 0600));
  ASSERT_TRUE(switches.IntegrationsSet(R"({"mcpClient":{"enabled":true}})"));
  tools->rebuildAIToolRegistry();
  auto registry = tools->aiToolRegistry();
  auto list = registry->List();
  ASSERT_EQ(list.size(), builtIn + entry.tools.size());
  EXPECT_EQ(list[29].Name, "mcp__everything__" + entry.tools[0].Name) << "after the built-in tools";
  ASSERT_TRUE(registry->Lookup("mcp__everything__echo"));

  zz::testing::FakeModelServer model("127.0.0.2");
  model.Script("/v1/chat/completions",
               {zz::testing::FakeReply::Calls({{"call_1", "mcp__everything__echo", Json{{"message", "hi"}}}}),
                zz::testing::FakeReply::Text("It said hi.")});
  llm::LLMClient client = llm::NewLLMClient();
  client.BaseURL = model.BaseURL();
  client.Model = "tool-model";
  dialogs->Queue({"Yes"});
  PolicyExecutor exec(
      automation::PolicyRegistry(registry, std::shared_ptr<automation::Confirmer>(&tools->consent(), [](auto*) {})));
  llm::ToolTurn turn = client.ChatWithTools(bg, {{"user", "Echo hi", {}, "", ""}}, exec, 500, 0.2);
  ASSERT_TRUE(turn.reply) << turn.reply.error().Message();
  EXPECT_EQ(*turn.reply, "It said hi.");
  EXPECT_EQ(dialogs->Asked(), std::vector<std::string>{"question: Echo (everything)?"});
  auto requests = model.Requests("/v1/chat/completions");
  ASSERT_EQ(requests.size(), 2u);
  const Json messages = requests[1].JSON()["messages"];
  ASSERT_FALSE(messages.empty());
  const Json& answer = messages.back();
  EXPECT_EQ(answer["role"], "tool");
  EXPECT_NE(answer["content"].get<std::string>().find("Echo: hi"), std::string::npos) << answer.dump();
  app.shutdown(bg);
}

}  // namespace
}  // namespace zz::app
