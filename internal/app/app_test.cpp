/*
 * Runs the composed App with scripted dialogs, a recording URL opener and a fake window. One test
 * follows the two contexts of the host through startup and shutdown. The other binds the tables
 * and calls a few operations over the bridge, checking the order of the tables, the envelopes and
 * the published argument kinds.
 */
#include "internal/app/app.h"

#include <gtest/gtest.h>

#include "internal/app/host/test_support.h"
#include "internal/bridge/bridge.h"

namespace zz::app {
namespace {

using testing::FakeWindow;

// The dialogs and the opener have to be declared before app, because members are initialised in
// that order and app is built from both.
struct Fixture {
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();
  std::shared_ptr<platform::RecordingUrlOpener> urls = std::make_shared<platform::RecordingUrlOpener>();
  std::unique_ptr<App> app = NewApp({dialogs, urls, nullptr});
};

TEST(App, ShutdownCancelsTheBackgroundContext) {
  Fixture f;
  EXPECT_FALSE(f.app->host().backgroundContext().Done());
  f.app->startup(Context::Background());
  // Taken before the shutdown, so the check shows that a context already handed out is cancelled
  // as well.
  Context bg = f.app->host().backgroundContext();
  f.app->shutdown(Context::Background());
  EXPECT_TRUE(bg.Done());
  EXPECT_FALSE(f.app->host().windowContext().Done());
}

TEST(App, BoundTablesOfTheShell) {
  Fixture f;
  FakeWindow window;
  bridge::Bridge bridge;
  f.app->bind(bridge, window);
  ASSERT_TRUE(bridge.Check().has_value());
  auto bound = bridge.Bound();
  // App::bind adds three tables, but the runtime table is not part of this list.
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_EQ(bound[0].first, "App");
  EXPECT_EQ(bound[1].first, "GoogleAPI");
  EXPECT_EQ(bound[0].second.front(), "SaveAsDialog");
  // The app was never started here, so an operation that needs the window answers with an error
  // envelope.
  EXPECT_EQ(bridge::Envelope(bridge.CallNow("App", "SaveAsDialog", Json::array({"n.md"}))),
            R"({"ok":false,"e":"the application window is not ready yet"})");
  EXPECT_EQ(bridge::Envelope(bridge.CallNow("runtime", "WindowFullscreen", Json::array())), R"({"ok":true,"r":null})");
  // Reads back what the call before it set in the fake window.
  EXPECT_EQ(bridge::Envelope(bridge.CallNow("runtime", "WindowIsFullscreen", Json::array())),
            R"({"ok":true,"r":true})");
  EXPECT_EQ((*bridge.CallNow("runtime", "Environment", Json::array()))["platform"], "linux");
  (void)bridge.CallNow("runtime", "BrowserOpenURL", Json::array({"ftp://x"}));
  (void)bridge.CallNow("runtime", "BrowserOpenURL", Json::array({"https://x.org"}));
  // Both calls are made, but only the https address gets as far as the opener.
  EXPECT_EQ(f.urls->Opened(), std::vector<std::string>{"https://x.org"});
  // Every operation publishes its kinds.
  const Json types = bridge.Types();
  EXPECT_EQ(types["App"].size(), bound[0].second.size());
  EXPECT_EQ(types["GoogleAPI"].size(), bound[1].second.size());
  EXPECT_EQ(DumpJson(types["App"]["ReadFile"]), R"({"args":["string"],"optional":0,"result":"string"})");
  // The last two arguments may be left out, and they are also the ones whose kind allows null.
  EXPECT_EQ(DumpJson(types["App"]["OpenAppleWorkspaceApp"]),
            R"({"args":["string","string|null","string|null"],"optional":2,"result":"null"})");
  // Every family has landed: no operation is bound as a stand-in.
  const Json standIns = bridge.StandIns();
  for (const auto& [object, rows] : standIns.items()) EXPECT_TRUE(rows.empty()) << object << ": " << rows;
}

}  // namespace
}  // namespace zz::app
