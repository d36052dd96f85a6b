// The client against real MCP servers from npm (tests/peers): the reference
// "everything" server and a stateless server on the SDK. Each test runs in
// a network namespace of its own (tests/support/in-netns), since the
// reference server listens on every interface.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <thread>

#include "internal/mcpclient/bridge.h"
#include "internal/mcpclient/client.h"
#include "internal/mcpclient/errors.h"
#include "internal/mcpclient/peer_support.h"
#include "internal/mcpclient/test_support.h"
#include "platform/process.h"

using namespace zz::mcpclient;
using namespace zz::mcpclient::testing;
using namespace std::chrono_literals;

// Runs the client against live node servers and checks what a whole exchange yields: the session,
// the tool list, tool results and error texts. The tests start with a NodePeer, whose constructor
// waits for the port to answer and whose destructor stops the process, so it has to outlive the
// calls made to it. ClientFor makes a new client with a session of its own, so an initialized
// client can be set beside one that never called Initialize. The three tests use different ports,
// 3001 to 3003.
TEST(EverythingServer, InitializesListsAndCallsTools) {
  NodePeer peer({kEverythingServer, "streamableHttp"}, 3001);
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
  // Stops the test here when the tool is absent, since the next line dereferences the iterator.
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
  // An empty id after a successful Initialize is the stateless case: the calls below must work
  // without a session.
  EXPECT_EQ(c->SessionID(), "");
  EXPECT_EQ(init->Info.Name, "zz-stateless");

  auto tools = c->ListTools(bg);
  ASSERT_TRUE(tools) << tools.error().Message();
  ASSERT_EQ(tools->size(), 10u) << "five pages of two, the rest not fetched";
  // Names count pages and tools from zero: p4_t1 is the second tool of the fifth page, index 4 * 2
  // + 1 = 9, the last of ten.
  EXPECT_EQ(tools->back().Name, "p4_t1");
  EXPECT_TRUE((*tools)[0].ReadOnlyHint);
  EXPECT_TRUE((*tools)[0].Annotations.ReadOnlyHint);
  EXPECT_FALSE((*tools)[1].ReadOnlyHint);
  // DestructiveHint is an optional, so this also fails when the hint was not read at all.
  EXPECT_EQ((*tools)[1].Annotations.DestructiveHint, true);

  // A tool that fails still gives a successful Result; the failure shows in IsError and the
  // content, so both levels are checked.
  auto failed = c->CallTool(bg, "fail", nullptr);
  ASSERT_TRUE(failed) << failed.error().Message();
  EXPECT_TRUE(failed->IsError);
  EXPECT_EQ(failed->Content.at(0).Text, "it failed");
  EXPECT_EQ(c->CallTool(bg, "p0_t0", {{"x", 1}})->Content.at(0).Text, "called p0_t0");
}

TEST(EverythingServer, BridgedToolsOpenTheirSessionThemselves) {
  NodePeer peer({kEverythingServer, "streamableHttp"}, 3003);
  auto bg = zz::Context::Background();
  // The discovery client ends with this lambda, and the tools are handed to a caller around
  // another client that was never initialized. The session for the call below therefore has to be
  // opened by SessionToolCaller. EXPECT is used because gtest's ASSERT macros cannot stand in a
  // function that returns a value.
  auto tools = [&] {
    auto discovery = peer.ClientFor("everything");
    EXPECT_TRUE(discovery->Initialize(bg));
    return *discovery->ListTools(bg);
  }();
  zz::aitools::Registry reg;
  ASSERT_TRUE(RegisterServerTools(&reg, tools, std::make_shared<SessionToolCaller>(peer.ClientFor("everything")),
                                  peer.Config("everything")));
  EXPECT_EQ(reg.Len(), tools.size());
  auto echo = reg.Lookup("mcp__everything__echo");
  ASSERT_TRUE(echo);
  EXPECT_FALSE(echo->ReadOnly);
  auto r = echo->Execute(bg, R"({"message":"hi"})");
  ASSERT_TRUE(r) << r.error().Message();
  // Compared as text, so key order and spacing count too.
  EXPECT_EQ(*r, R"({"content":[{"type":"text","text":"Echo: hi"}]})");
}
