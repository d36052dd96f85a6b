// The meeting family in the application: the bound capture operations over
// a capture of the test's own, the delete guard, the start-up prune and the
// shut-down stop.

#include <sys/stat.h>
#include <utime.h>

#include <gtest/gtest.h>

#include <fstream>

#include "base/testing/scoped_env.h"
#include "base/testing/temp_dir.h"
#include "internal/app/host/test_support.h"
#include "internal/app/meeting/feature.h"
#include "platform/dialogs.h"

namespace zz::app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Members are built in this order and destroyed in reverse: the folder comes first because the
// environment variable and the log point into it, and the host comes last because it takes the
// logger.
struct Harness {
  base::testing::TempDir tmp{"zz-app-meeting"};
  base::testing::ScopedEnv config{"XDG_CONFIG_HOME", (tmp / "config").string()};
  testing::LogCapture log{tmp / "log"};
  Host host{{std::make_shared<platform::ScriptedDialogs>(), nullptr, nullptr, {}, log.logger}, {}};
  int stops = 0;
  bool stopFails = false;

  // The stop operation keeps a pointer to this harness, so the harness must outlive any feature
  // given these operations; the tests declare it first.
  meetingaudio::PlatformOps capture() {
    meetingaudio::PlatformOps ops;
    ops.supported = [] { return true; };
    // Writes a real file, so that the delete and prune checks have something on disk to find.
    ops.start = [](const fs::path& p) -> Result<> {
      std::ofstream(p) << "m4a audio";
      return {};
    };
    ops.stop = [this]() -> Result<> {
      // Counted before the failure branch, so a stop that fails still shows up in the count.
      ++stops;
      if (stopFails) return Error("capture device gone");
      return {};
    };
    ops.permissions = [] { return meetingaudio::Permissions{true, "granted", "denied"}; };
    return ops;
  }
  fs::path dir() const { return tmp / "config" / "zariva-zedizedu" / "recordings"; }
};

// Writes a file and sets both its access and modification times back by the given age. It returns
// void because ASSERT_EQ needs that, and a failed assertion leaves only this helper, not the
// calling test.
void makeOld(const fs::path& p, std::chrono::hours age) {
  std::ofstream(p) << "old";
  auto t = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now() - age);
  struct utimbuf times {
    t, t
  };
  ASSERT_EQ(::utime(p.c_str(), &times), 0);
}

TEST(Meeting, OnThisPlatformCaptureIsUnsupportedAndRecordingsLiveInTheConfigurationFolder) {
  Harness h;
  // No operations are passed, so this one runs over the platform's own capture and expects it to
  // be unsupported.
  MeetingFeature meeting(h.host);
  EXPECT_EQ(meeting.recordingsDir(), h.dir());
  EXPECT_EQ(DumpJson(meeting.MeetingCapturePermissions()),
            R"({"supported":false,"mic":"undetermined","screen":"undetermined"})");
  EXPECT_EQ(meeting.MeetingCaptureStart().error().Message(),
            "native meeting capture is not supported on this platform");
  EXPECT_EQ(meeting.MeetingCaptureStop().error().Message(), "no capture is running");
}

TEST(Meeting, DeleteTakesOnlyAFinishedRecordingInsideTheFolder) {
  Harness h;
  MeetingFeature meeting(h.host, h.capture());
  // This capture keeps running through the whole table below, which is what lets the last case
  // meet the refusal for a running capture.
  auto first = meeting.MeetingCaptureStart();
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_EQ(fs::path(*first).parent_path(), h.dir());
  EXPECT_TRUE(meeting.MeetingCaptureStart().error().Message() == "a capture is already running");

  fs::create_directories(h.tmp / "outside");
  std::ofstream(h.tmp / "outside" / "secret.m4a") << "not a recording";
  fs::create_symlink(h.tmp / "outside" / "secret.m4a", h.dir() / "link.m4a");
  fs::create_directories(h.dir() / "sub");
  std::ofstream(h.dir() / "sub" / "nested.m4a") << "nested";
  const std::string outside = "refusing to delete a file outside the recordings directory";
  // The first and third paths are spelled under the recordings folder but resolve outside it, and
  // the fourth names no file at all; the guard gives these the same answer as the plainly outside
  // path. The nested file passes the guard and is refused by the service, as is the running
  // recording, so the messages show which layer answered.
  struct Case {
    std::string path, want;
  } cases[] = {
      {(h.dir() / ".." / "outside" / "secret.m4a").string(), outside},
      {(h.tmp / "outside" / "secret.m4a").string(), outside},
      {(h.dir() / "link.m4a").string(), outside},
      {(h.dir() / "missing.m4a").string(), outside},
      {(h.dir() / "sub" / "nested.m4a").string(), "path is not a recording in " + h.dir().string()},
      {*first, "cannot delete the recording of a running capture"},
  };
  for (const auto& c : cases) {
    auto r = meeting.MeetingCaptureDeleteRecording(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().Message(), c.want) << c.path;
  }
  // Three of the refused paths lead to this one file, directly, through dots or through the link,
  // so its survival covers them together.
  EXPECT_TRUE(fs::exists(h.tmp / "outside" / "secret.m4a"));

  auto done = meeting.MeetingCaptureStop();
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(*done, *first);
  EXPECT_TRUE(meeting.MeetingCaptureDeleteRecording(*done)) << *done;
  EXPECT_FALSE(fs::exists(*done));
}

TEST(Meeting, StartUpPrunesInTheBackgroundAndShutDownStopsARunningCapture) {
  Harness h;
  // Makes the shut-down stop fail, so that the test can look for the logged error.
  h.stopFails = true;
  auto meeting = std::make_unique<MeetingFeature>(h.host, h.capture());
  fs::create_directories(h.dir());
  // The ages of 31 and 29 days lie on either side of the 30-day limit, which the log prints as
  // 720h.
  makeOld(h.dir() / "old-call.m4a", 31 * 24h);
  makeOld(h.dir() / "recent.m4a", 29 * 24h);
  auto running = meeting->MeetingCaptureStart();
  ASSERT_TRUE(running);

  meeting->Start(Context::Background());
  // Stop joins the prune thread, so the file checks below need no waiting.
  meeting->Stop(Context::Background());
  EXPECT_FALSE(fs::exists(h.dir() / "old-call.m4a"));
  EXPECT_TRUE(fs::exists(h.dir() / "recent.m4a"));
  EXPECT_EQ(h.stops, 1);
  // The service no longer counts as recording even though the device's stop failed. That is why
  // the second Stop further down leaves the count at 1.
  EXPECT_FALSE(meeting->meetingRecording());
  const std::string log = h.log.text();
  EXPECT_NE(log.find(R"(msg="pruned old meeting recordings" count=1 olderThan=720h0m0s)"), std::string::npos) << log;
  EXPECT_NE(log.find(R"(msg="failed to stop meeting capture during shutdown" err="capture device gone")"),
            std::string::npos)
      << log;

  // Nothing running: shut-down stops nothing.
  meeting->Stop(Context::Background());
  EXPECT_EQ(h.stops, 1);
}

}  // namespace
}  // namespace zz::app
