#include "internal/app/host/host.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>

#include "base/testing/scoped_env.h"
#include "internal/app/host/test_support.h"

namespace zz::app {
namespace {

using testing::RecordingEvents;

using namespace std::chrono_literals;

struct Fixture {
  std::shared_ptr<platform::ScriptedDialogs> dialogs = std::make_shared<platform::ScriptedDialogs>();
  std::shared_ptr<platform::RecordingUrlOpener> urls = std::make_shared<platform::RecordingUrlOpener>();
  std::shared_ptr<RecordingEvents> events = std::make_shared<RecordingEvents>();
  Host host{{dialogs, urls, events}, {}};
};

TEST(Host, DialogsAndEventsWaitForTheReadyFlag) {
  Fixture f;
  const std::vector<Result<std::string>> early = {
      f.host.selectDirectory({"Pick", ""}),
      f.host.openFileDialog({"Open", "", {}}),
      f.host.saveFileDialog({"Save", "", "n.md", {}}),
      f.host.question({"Sure?", "", {"Yes", "No"}, "No", "No"}),
  };
  for (const auto& r : early) {
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error().Message(), "the application window is not ready yet");
    EXPECT_TRUE(r.error().Is(ErrWindowNotReady));
  }
  f.host.emit("index-success", "a.md");
  EXPECT_TRUE(f.dialogs->Asked().empty());
  EXPECT_TRUE(f.events->lines().empty());

  f.host.begin(Context::Background());
  f.host.markReady();
  f.dialogs->Queue({"/home/u/n.md", ""});
  EXPECT_EQ(*f.host.saveFileDialog({"Save", "", "n.md", {}}), "/home/u/n.md");
  auto cancelled = f.host.openFileDialog({"Open", "", {}});
  ASSERT_TRUE(cancelled.has_value());
  EXPECT_EQ(*cancelled, "");
  EXPECT_EQ(f.dialogs->Asked(), (std::vector<std::string>{"save: Save", "open: Open"}));

  f.host.emit("index-success", "a.md");
  f.host.emit("digest-updated");
  f.host.emit("synchub:drive-progress", std::vector<int>{1, 2}, Json{{"step", 3}});
  f.host.emitArgs("scheduler-error", Json::array({Json{{"job", "j"}, {"error", "boom"}}}));
  f.host.emitArgs("not-a-list", Json::object());
  EXPECT_EQ(f.events->lines(), (std::vector<std::string>{
                                   R"(index-success ["a.md"])",
                                   "digest-updated []",
                                   R"(synchub:drive-progress [[1,2],{"step":3}])",
                                   R"(scheduler-error [{"job":"j","error":"boom"}])",
                               }));
}

TEST(Host, OnlyWebAndMailURLsReachTheSystem) {
  struct Case {
    const char* url;
    bool handed;
  };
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
    f.host.openBrowserURL(c.url);
    if (c.handed) expected.push_back(c.url);
  }
  EXPECT_EQ(f.urls->Opened(), expected);
}

TEST(Host, OnlyFileURLsAreOpenedAsVaultFiles) {
  Fixture f;
  EXPECT_FALSE(f.host.openFileURL("https://example.org/"));
  EXPECT_FALSE(f.host.openFileURL("-file:///x"));
  EXPECT_TRUE(f.host.openFileURL("file:///tmp/x.pdf"));
  EXPECT_EQ(f.urls->Opened(), std::vector<std::string>{"file:///tmp/x.pdf"});
}

TEST(Host, CancellingTheBackgroundLeavesTheWindowContext) {
  Fixture f;
  EXPECT_FALSE(f.host.backgroundContext().Done());
  f.host.begin(Context::Background());
  Context bg = f.host.backgroundContext();
  f.host.cancelBackground();
  EXPECT_TRUE(bg.Done());
  EXPECT_FALSE(f.host.windowContext().Done());
}

TEST(Host, ConfigFolderComesFromTheConfigurationHome) {
  base::testing::ScopedEnv config("XDG_CONFIG_HOME", "/tmp/zz-app-test-config");
  EXPECT_EQ(Fixture().host.configDir(), fs::path("/tmp/zz-app-test-config/zariva-zedizedu"));
}

TEST(Host, QuitsTheWindowOnlyOnceReadyAnd400msLater) {
  for (bool ready : {false, true}) {
    std::mutex mu;  // guards quitAt; leaf lock
    std::condition_variable cv;
    std::optional<std::chrono::steady_clock::time_point> quitAt;
    AppPlatform p{std::make_shared<platform::ScriptedDialogs>(), nullptr, nullptr};
    p.quit = [&] {
      std::lock_guard lk(mu);
      quitAt = std::chrono::steady_clock::now();
      cv.notify_all();
    };
    Host host(std::move(p), {});
    if (ready) host.markReady();
    const auto t0 = std::chrono::steady_clock::now();
    host.quitSoon();
    std::unique_lock lk(mu);
    EXPECT_EQ(cv.wait_for(lk, 1500ms, [&] { return quitAt.has_value(); }), ready);
    if (ready) {
      EXPECT_GE(*quitAt - t0, 400ms);
    }
  }
}

}  // namespace
}  // namespace zz::app
