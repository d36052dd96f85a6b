// The client against real MCP servers from npm (tests/peers): the reference
// "everything" server and a stateless server on the SDK. Each test runs in
// a network namespace of its own (tests/support/in-netns), since the
// reference server listens on every interface.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include "internal/mcpclient/client.h"
#include "internal/mcpclient/errors.h"
#include "internal/mcpclient/test_support.h"
#include "platform/process.h"

extern char** environ;

using namespace zz::mcpclient;
using namespace zz::mcpclient::testing;
using namespace std::chrono_literals;

namespace {

std::string peersDir() {
  const char* d = getenv("ZZ_PEERS_DIR");
  return d ? d : "";
}

// A node program of tests/peers, started for the test's length and stopped
// by ending its context (the runner kills it by its process id).
class NodePeer {
 public:
  NodePeer(std::vector<std::string> args, int port) : port_(port) {
    auto [ctx, cancel] = zz::Context::WithCancel(zz::Context::Background());
    cancel_ = cancel;
    zz::platform::ProcessSpec spec;
    spec.program = zz::platform::LookPath("node");
    spec.args = std::move(args);
    spec.dir = peersDir();
    spec.outputCap = 1 << 16;
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) env.emplace_back(*e);
    env.push_back("PORT=" + std::to_string(port));
    spec.env = env;
    thread_ = std::thread([this, ctx = ctx, spec] {
      auto r = zz::platform::NewProcessRunner()->Run(ctx, spec);
      output_ = r ? r->output : r.error().Message();
      done_ = true;
    });
    waitListening();
  }
  ~NodePeer() {
    cancel_();
    thread_.join();
  }
  // A client of the server's endpoint under a name the configuration check
  // accepts, connecting to loopback.
  std::shared_ptr<Client> ClientFor(const std::string& id) const {
    ServerConfig cfg;
    cfg.ID = id;
    cfg.Name = id;
    cfg.Endpoint = "http://mcp-peer.example.com:" + std::to_string(port_) + "/mcp";
    cfg.HomeHubLAN = cfg.AllowInsecureHTTP = true;
    auto c = NewClientWithHTTP(nullptr, std::make_shared<LoopbackClient>(), cfg);
    EXPECT_TRUE(c) << c.error().Message();
    return *c;
  }

 private:
  void waitListening() {
    auto http = zz::platform::NewHttpClient();
    for (int i = 0; i < 400 && !done_; ++i) {
      zz::platform::HttpRequest probe;
      probe.url = "http://127.0.0.1:" + std::to_string(port_) + "/";
      probe.timeout = 500ms;
      if (auto r = http->Do(zz::Context::Background(), probe); r && r->status > 0) return;
      std::this_thread::sleep_for(50ms);
    }
    FAIL() << "the peer did not start listening: " << output_;
  }

  int port_;
  zz::CancelFunc cancel_;
  std::thread thread_;
  std::atomic<bool> done_{false};
  std::string output_;
};

const char* kEverything = "node_modules/@modelcontextprotocol/server-everything/dist/index.js";

}  // namespace

TEST(EverythingServer, InitializesListsAndCallsTools) {
  NodePeer peer({kEverything, "streamableHttp"}, 3001);
  auto bg = zz::Context::Background();
  auto c = peer.ClientFor("everything");
  auto init = c->Initialize(bg);
  ASSERT_TRUE(init) << init.error().Message();
  EXPECT_FALSE(c->SessionID().empty());
  EXPECT_EQ(init->SessionID, c->SessionID());
  EXPECT_EQ(init->ProtocolVersion, "2025-03-26");
  EXPECT_FALSE(init->Info.Name.empty());

  auto tools = c->ListTools(bg);
  ASSERT_TRUE(tools) << tools.error().Message();
  auto echo = std::find_if(tools->begin(), tools->end(), [](const ToolDescriptor& t) { return t.Name == "echo"; });
  ASSERT_NE(echo, tools->end());
  EXPECT_FALSE(echo->InputSchema.empty());

  auto called = c->CallTool(bg, "echo", {{"message", "hi"}});
  ASSERT_TRUE(called) << called.error().Message();
  ASSERT_FALSE(called->Content.empty());
  EXPECT_EQ(called->Content[0].Type, "text");
  EXPECT_EQ(called->Content[0].Text, "Echo: hi");
  EXPECT_FALSE(called->IsError);

  // Without a session the server refuses with a 400, whose words stay out.
  auto fresh = peer.ClientFor("everything")->ListTools(bg);
  ASSERT_FALSE(fresh);
  EXPECT_EQ(fresh.error().Message(), "mcp [everything] tools/list: upstream HTTP error (HTTP 400)");
}

TEST(StatelessServer, PagesAnnotationsAndToolErrors) {
  NodePeer peer({"stateless-server.mjs"}, 3002);
  auto bg = zz::Context::Background();
  auto c = peer.ClientFor("stateless");
  auto init = c->Initialize(bg);
  ASSERT_TRUE(init) << init.error().Message();
  EXPECT_EQ(c->SessionID(), "");
  EXPECT_EQ(init->Info.Name, "zz-stateless");

  auto tools = c->ListTools(bg);
  ASSERT_TRUE(tools) << tools.error().Message();
  ASSERT_EQ(tools->size(), 10u) << "five pages of two, the rest not fetched";
  EXPECT_EQ(tools->back().Name, "p4_t1");
  EXPECT_TRUE((*tools)[0].ReadOnlyHint);
  EXPECT_TRUE((*tools)[0].Annotations.ReadOnlyHint);
  EXPECT_FALSE((*tools)[1].ReadOnlyHint);
  EXPECT_EQ((*tools)[1].Annotations.DestructiveHint, true);

  auto failed = c->CallTool(bg, "fail", nullptr);
  ASSERT_TRUE(failed) << failed.error().Message();
  EXPECT_TRUE(failed->IsError);
  EXPECT_EQ(failed->Content.at(0).Text, "it failed");
  EXPECT_EQ(c->CallTool(bg, "p0_t0", {{"x", 1}})->Content.at(0).Text, "called p0_t0");
}
