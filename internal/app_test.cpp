/*
 * Tests the App shell from outside, with test doubles in place of the desktop. Each Fixture builds
 * an App over scripted dialogs, a recording URL opener and a recording event sink, and keeps
 * shared handles to them. Tests then drive the App directly or through the Bridge and compare what
 * the doubles recorded. Window operations and events need startup and then markReady first, and
 * the first test checks both sides of that order.
 */
#include "internal/app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>

#include "internal/bind.h"

namespace zz::app {
namespace {

// Flattens each event to one string, the name, a space and the JSON arguments, so a whole sequence
// can be compared with a single vector.
struct RecordingEvents : platform::EventSink {
  void Emit(std::string name, Json args) override {
    std::lock_guard lk(mu);
    got.push_back(name + " " + DumpJson(args));
  }
  std::mutex mu;  // guards got; leaf lock
  std::vector<std::string> got;
};

// Member order matters: app is initialized last, from the three doubles above it, and destroyed
// first.
struct Fixture {
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();
  std::shared_ptr<platform::RecordingUrlOpener> urls = std::make_shared<platform::RecordingUrlOpener>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  std::unique_ptr<App> app = NewApp({dialogs, urls, events});
};

TEST(App, WindowOperationsWaitForTheReadyFlag) {
  Fixture f;
  auto early = f.app->SaveAsDialog("note.md");
  ASSERT_FALSE(early.has_value());
  EXPECT_EQ(early.error().Message(), "the application window is not ready yet");
  EXPECT_TRUE(early.error().Is(ErrWindowNotReady));
  // An event sent before the ready flag is dropped, not queued. The exact list at the end of this
  // test would show a late delivery as a second index-success entry.
  f.app->emit("index-success", "a.md");
  EXPECT_TRUE(f.dialogs->Asked().empty());
  EXPECT_TRUE(f.events->got.empty());

  f.app->startup(Context::Background());
  f.app->markReady();
  // The two answers are used in order: the first call gets the path, the second the empty string
  // that stands for a cancelled dialog.
  f.dialogs->Queue({"/home/u/n.md", ""});
  EXPECT_EQ(*f.app->SaveAsDialog("note.md"), "/home/u/n.md");
  auto cancelled = f.app->SaveAsDialog("note.md");
  // Cancelling is a successful result with an empty path, not an error.
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(*cancelled, "");
  // Two entries for three calls: the early one failed before it reached the dialogs.
  EXPECT_EQ(f.dialogs->Asked(), (std::vector<std::string>{"save: Save Note As", "save: Save Note As"}));

  f.app->emit("index-success", "a.md");
  f.app->emit("digest-updated");
  // Each argument after the name becomes one element of the array, so the vector stays nested as
  // [1,2]. emitArgs below takes the finished array instead.
  f.app->emit("synchub:drive-progress", std::vector<int>{1, 2}, Json{{"step", 3}});
  f.app->emitArgs("scheduler-error", Json::array({Json{{"job", "j"}, {"error", "boom"}}}));
  EXPECT_EQ(f.events->got, (std::vector<std::string>{
                               R"(index-success ["a.md"])",
                               "digest-updated []",
                               R"(synchub:drive-progress [[1,2],{"step":3}])",
                               R"(scheduler-error [{"job":"j","error":"boom"}])",
                           }));
}

TEST(App, OnlyWebAndMailURLsReachTheSystem) {
  struct Case {
    const char* url;
    bool handed;
  };
  // The scheme is matched regardless of case. An accepted scheme is still refused with a space, a
  // line break or nothing after the colon.
  const Case cases[] = {
      {"https://example.org/a?b=c", true},
      {"http://example.org", true},
      {"HTTPS://EXAMPLE.ORG/", true},
      {"mailto:someone@example.org", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"zedizedu://app/index.html", false},
      {"https://exa mple.org", false},
      {"https://example.org/\n--flag", false},
      {"https:", false},
      {"mailto:", false},
      {"-https://example.org", false},
      {"", false},
  };
  Fixture f;
  std::vector<std::string> expected;
  for (const auto& c : cases) {
    f.app->openBrowserURL(c.url);
    if (c.handed) expected.push_back(c.url);
  }
  EXPECT_EQ(f.urls->Opened(), expected);
}

TEST(App, ShutdownCancelsTheBackgroundContext) {
  Fixture f;
  EXPECT_FALSE(f.app->backgroundContext().Done());
  f.app->startup(Context::Background());
  // Taken before shutdown, to show that a context already handed out sees the cancellation.
  Context bg = f.app->backgroundContext();
  f.app->shutdown(Context::Background());
  EXPECT_TRUE(bg.Done());
  // Shutdown leaves the window context running; only the background one ends.
  EXPECT_FALSE(f.app->windowContext().Done());
}

TEST(App, ConfigFolderFallsBackToTheTemporaryFolder) {
  const char* saved = std::getenv("XDG_CONFIG_HOME");
  // Copied because setenv may invalidate the string getenv returned. After that, saved serves only
  // to tell unset from set.
  const std::string keep = saved ? saved : "";
  setenv("XDG_CONFIG_HOME", "/tmp/zz-app-test-config", 1);
  EXPECT_EQ(Fixture().app->configDir(), fs::path("/tmp/zz-app-test-config/zariva-zedizedu"));
  EXPECT_EQ(Fixture().app->recordingsDir(), fs::path("/tmp/zz-app-test-config/zariva-zedizedu/recordings"));
  if (saved) {
    setenv("XDG_CONFIG_HOME", keep.c_str(), 1);
  } else {
    // A variable that was unset must be removed again, not left empty, or later tests in this
    // process would see a different environment.
    unsetenv("XDG_CONFIG_HOME");
  }
}

struct FakeWindow : platform::WindowControl {
  void Fullscreen() override { full = true; }
  void Unfullscreen() override { full = false; }
  bool IsFullscreen() const override { return full; }
  bool full = false;
};

TEST(App, BoundTablesOfTheShell) {
  Fixture f;
  GoogleAPI google{*f.app};
  FakeWindow window;
  Bridge bridge;
  bindAll(bridge, *f.app, google, window);
  ASSERT_TRUE(bridge.Check().has_value());
  auto bound = bridge.Bound();
  // The runtime calls below work although only App and GoogleAPI are listed as bound.
  ASSERT_EQ(bound.size(), 2u);
  EXPECT_EQ(bound[0].first, "App");
  EXPECT_EQ(bound[1].first, "GoogleAPI");
  EXPECT_EQ(Envelope(bridge.CallNow("App", "SaveAsDialog", Json::array({"n.md"}))),
            R"({"ok":false,"e":"the application window is not ready yet"})");
  EXPECT_EQ(Envelope(bridge.CallNow("runtime", "WindowFullscreen", Json::array())), R"({"ok":true,"r":null})");
  // Relies on the WindowFullscreen call just before, which set the flag in FakeWindow.
  EXPECT_EQ(Envelope(bridge.CallNow("runtime", "WindowIsFullscreen", Json::array())), R"({"ok":true,"r":true})");
  EXPECT_EQ((*bridge.CallNow("runtime", "Environment", Json::array()))["platform"], "linux");
  (void)bridge.CallNow("runtime", "BrowserOpenURL", Json::array({"ftp://x"}));
  (void)bridge.CallNow("runtime", "BrowserOpenURL", Json::array({"https://x.org"}));
  // The bridge applies the same URL filter as openBrowserURL: the ftp address never reached the
  // opener.
  EXPECT_EQ(f.urls->Opened(), std::vector<std::string>{"https://x.org"});
}

}  // namespace
}  // namespace zz::app
