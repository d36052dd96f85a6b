/*
 * Drives the shell operations by name through a bridge, as the UI would, and compares the JSON
 * envelopes that come back. Scripted dialogs, a recording URL opener and a fake window replace the
 * desktop, so the tests can also check what reached each of them.
 */
#include "internal/app/shell/feature.h"

#include <gtest/gtest.h>

#include "internal/app/host/host_control.h"
#include "internal/app/host/test_support.h"
#include "internal/bridge/bridge.h"

namespace zz::app {
namespace {

using testing::FakeWindow;

// Members are built in this order: the host takes the dialogs and opener, and the shell takes the
// host, so neither may move above what it uses.
struct Fixture {
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();
  std::shared_ptr<platform::RecordingUrlOpener> urls = std::make_shared<platform::RecordingUrlOpener>();
  Host host{{dialogs, urls, nullptr}, {}};
  ShellFeature shell{host};
  FakeWindow window;
  bridge::Bridge bridge;
  Fixture() {
    // `app` is still used after GoogleAPI is added, so Add must keep earlier references valid.
    bridge::Registry& app = bridge.Add("App");
    shell.Bind(app, bridge.Add("GoogleAPI"));
    shell.BindRuntime(bridge.Add("runtime"), window);
  }
  std::string call(const std::string& object, const std::string& op, Json args) {
    return bridge::Envelope(bridge.CallNow(object, op, args));
  }
};

TEST(Shell, SaveAsDialogWaitsForTheWindow) {
  Fixture f;
  EXPECT_EQ(f.call("App", "SaveAsDialog", Json::array({"note.md"})),
            R"({"ok":false,"e":"the application window is not ready yet"})");
  // The refusal came before any dialog was requested.
  EXPECT_TRUE(f.dialogs->Asked().empty());

  // Both steps are done before the next call, which then gets past the not-ready error.
  HostControl(f.host).begin(Context::Background());
  HostControl(f.host).markReady();
  // Answers are used up in order: the first call gets the path, the second the empty string of a
  // cancelled dialog, which is still a success.
  f.dialogs->Queue({"/home/u/n.md", ""});
  EXPECT_EQ(f.call("App", "SaveAsDialog", Json::array({"note.md"})), R"({"ok":true,"r":"/home/u/n.md"})");
  EXPECT_EQ(f.call("App", "SaveAsDialog", Json::array({"note.md"})), R"({"ok":true,"r":""})");
  EXPECT_EQ(f.dialogs->Asked(), (std::vector<std::string>{"save: Save Note As", "save: Save Note As"}));
  auto shown = f.dialogs->Shown();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].defaultFilename, "note.md");
  ASSERT_EQ(shown[0].filters.size(), 1u);
  EXPECT_EQ(shown[0].filters[0].displayName, "Markdown Files (*.md)");
  EXPECT_EQ(shown[0].filters[0].pattern, "*.md");
}

TEST(Shell, RuntimeTable) {
  Fixture f;
  // An operation without a result answers with a null `r`.
  EXPECT_EQ(f.call("runtime", "WindowFullscreen", Json::array()), R"({"ok":true,"r":null})");
  EXPECT_EQ(f.call("runtime", "WindowIsFullscreen", Json::array()), R"({"ok":true,"r":true})");
  EXPECT_EQ(f.call("runtime", "WindowUnfullscreen", Json::array()), R"({"ok":true,"r":null})");
  EXPECT_FALSE(f.window.IsFullscreen());
  EXPECT_EQ((*f.bridge.CallNow("runtime", "Environment", Json::array()))["platform"], "linux");
  (void)f.bridge.CallNow("runtime", "BrowserOpenURL", Json::array({"ftp://x"}));
  (void)f.bridge.CallNow("runtime", "BrowserOpenURL", Json::array({"https://x.org"}));
  // Both replies are ignored because the opener's record is what counts: the ftp URL never reached
  // it.
  EXPECT_EQ(f.urls->Opened(), std::vector<std::string>{"https://x.org"});
}

}  // namespace
}  // namespace zz::app
