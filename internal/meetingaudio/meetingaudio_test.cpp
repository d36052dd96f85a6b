/*
 * Runs Service against a temporary folder, a fake recorder and a clock that tests move by hand, so
 * file names and ages are exact. FakeCapture stands in for the native side: its start creates an
 * empty file and its stop fills it or fails on request. The Recordings fixture ties the three
 * together, and the tests then check returned messages, file modes and what is left on disk. One
 * test uses NativeCapture instead, and the last one reads back the log file.
 */
#include "internal/meetingaudio/meetingaudio.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "internal/applog/applog.h"

using namespace zz;
using namespace zz::meetingaudio;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The mask drops the file type bits, leaving the nine permission bits to compare.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// A capture platform that writes `content` into the file when it stops.
struct FakeCapture {
  // Empty means that stop writes nothing, which leaves the zero-length file from start, or no file
  // if the test removed it.
  std::string content = "m4a-bytes";
  // Returned after content is written, so a failed stop can still leave audio behind.
  std::optional<Error> stopError;
  fs::path file;
  int starts = 0;

  // The functions capture this, so the FakeCapture must outlive the Service and stay at its
  // address. requestPermissions is left unset, which Service accepts.
  PlatformOps Ops() {
    PlatformOps ops;
    ops.supported = [] { return true; };
    ops.start = [this](const fs::path& p) -> Result<> {
      ++starts;
      file = p;
      std::ofstream(p) << "";  // the native side creates the file 0644
      ::chmod(p.c_str(), 0644);
      return {};
    };
    ops.stop = [this]() -> Result<> {
      if (!content.empty()) std::ofstream(file) << content;
      if (stopError) return *stopError;
      return {};
    };
    ops.permissions = [] { return Permissions{true, "granted", "denied"}; };
    return ops;
  }
};

// 2024-03-05 14:07:09 in the local zone of the test (UTC).
std::chrono::system_clock::time_point fixedNow() {
  // timegm reads these fields as UTC whatever the zone, with years from 1900 and months from 0:
  // 124 and 2 are March 2024.
  std::tm tm{};
  tm.tm_year = 124;
  tm.tm_mon = 2;
  tm.tm_mday = 5;
  tm.tm_hour = 14;
  tm.tm_min = 7;
  tm.tm_sec = 9;
  return std::chrono::system_clock::from_time_t(timegm(&tm));
}

class Recordings : public ::testing::Test {
 protected:
  void SetUp() override {
    // Recording names use local time, so the zone is pinned for "140709" to come out. svc already
    // exists by now, but it formats no time until Start; tzset makes the C library take up the new
    // value.
    setenv("TZ", "UTC", 1);
    tzset();
  }
  base::testing::TempDir tmp;
  // Neither "cfg" nor "recordings" exists at first, so Start has to create the parent too.
  fs::path dir = tmp / "cfg" / "recordings";
  FakeCapture capture;
  std::chrono::system_clock::time_point now = fixedNow();
  // Declared last because members are initialised in order and this one uses dir and capture. The
  // clock reads now through this, so changing now in a test takes effect at the next call.
  Service svc{dir, [this] { return now; }, capture.Ops()};
};

// Ages count back from the fixture's clock, not the real one; a file just written carries today's
// date and would look newer than the 2024 cutoff. The function returns void because ASSERT_EQ
// leaves it with a bare return.
void setAge(const fs::path& p, std::chrono::system_clock::time_point now, std::chrono::hours age) {
  auto t = std::chrono::system_clock::to_time_t(now - age);
  // Access time first, then modification time; the prune reads the second.
  struct timespec ts[2] = {{t, 0}, {t, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), ts, 0), 0);
}

}  // namespace

TEST(NativeCapture, IsUnsupportedHere) {
  base::testing::TempDir tmp;
  Service svc(
      tmp / "recordings", [] { return std::chrono::system_clock::now(); }, NativeCapture());
  EXPECT_FALSE(svc.Supported());
  EXPECT_EQ(svc.Start().error().Message(), "native meeting capture is not supported on this platform");
  EXPECT_TRUE(svc.Start().error().Is(ErrCaptureUnsupported));
  // Stop checks for a running capture before it reaches the native stop, so this is not the
  // unsupported error.
  EXPECT_EQ(svc.Stop().error().Message(), "no capture is running");
  EXPECT_EQ(DumpJson(svc.Permissions()), R"({"supported":false,"mic":"undetermined","screen":"undetermined"})");
  svc.RequestPermissions();
  // Both Start calls were refused before the folder would have been made.
  EXPECT_FALSE(fs::exists(tmp / "recordings"));
}

TEST_F(Recordings, StartAndStopKeepOneCaptureAndPrivateFiles) {
  auto path = svc.Start();
  ASSERT_TRUE(path) << path.error().Message();
  EXPECT_EQ(*path, (dir / "20240305-140709-meeting.m4a").string());
  EXPECT_EQ(modeOf(dir), 0700u);
  // The fake creates the file as 0644, so this shows the chmod that follows the native start.
  EXPECT_EQ(modeOf(*path), 0600u);
  EXPECT_TRUE(svc.Recording());
  EXPECT_EQ(svc.Start().error().Message(), "a capture is already running");
  // The second Start was turned away before it reached the platform.
  EXPECT_EQ(capture.starts, 1);
  EXPECT_TRUE(svc.Recording());

  auto done = svc.Stop();
  ASSERT_TRUE(done) << done.error().Message();
  EXPECT_EQ(*done, *path);
  EXPECT_EQ(modeOf(*path), 0600u);
  EXPECT_FALSE(svc.Recording());
  EXPECT_EQ(svc.Stop().error().Message(), "no capture is running");
}

TEST_F(Recordings, AStopWithoutAudioLeavesNoFileAndAFailedStopEndsTheCapture) {
  capture.content = "";
  auto path = svc.Start();
  ASSERT_TRUE(path);
  EXPECT_EQ(svc.Stop().error().Message(), "capture produced no audio (file missing or empty)");
  EXPECT_FALSE(fs::exists(*path));

  // One second later the name becomes "20240305-140710-meeting.m4a", so each capture gets its own
  // file.
  now += 1s;
  ASSERT_TRUE(svc.Start());
  // With content empty, stop does not create the file again, which covers the missing file as
  // opposed to the empty one.
  fs::remove(capture.file);
  EXPECT_EQ(svc.Stop().error().Message(), "capture produced no audio (file missing or empty)");

  now += 1s;
  // There is audio this time, so only the native error can make Stop fail.
  capture.content = "bytes";
  capture.stopError = Error("the native recorder failed");
  ASSERT_TRUE(svc.Start());
  EXPECT_EQ(svc.Stop().error().Message(), "the native recorder failed");
  EXPECT_FALSE(svc.Recording());
}

TEST_F(Recordings, DeleteTakesOnlyAFinishedRecordingDirectlyInTheFolder) {
  auto running = svc.Start();
  ASSERT_TRUE(running);
  fs::create_directories(dir / "sub");
  std::ofstream(dir / "sub" / "x.m4a") << "a";
  std::ofstream(dir / "old.m4a") << "a";
  std::ofstream(tmp / "outside.m4a") << "a";
  fs::create_symlink(tmp / "outside.m4a", dir / "link.m4a");
  fs::create_directories(dir / "folder.m4a");
  // The wanted messages show which check answers. The path with two ".." normalises to outside.m4a
  // in "cfg", where no such file exists, yet the folder check refuses it before lstat runs.
  // missing.m4a passes the folder check and fails at lstat.
  struct Case {
    std::string path, want;
  } cases[] = {
      {"", "no recording path given"},
      {(dir / "sub" / "x.m4a").string(), "path is not a recording in " + dir.string()},
      {(tmp / "outside.m4a").string(), "path is not a recording in " + dir.string()},
      {(dir / "sub" / ".." / ".." / "outside.m4a").string(), "path is not a recording in " + dir.string()},
      {(dir / "link.m4a").string(), "path is not a recording file"},
      {(dir / "folder.m4a").string(), "path is not a recording file"},
      {*running, "cannot delete the recording of a running capture"},
      {(dir / "missing.m4a").string(),
       "failed to read recording: lstat " + (dir / "missing.m4a").string() + ": No such file or directory"},
  };
  for (const auto& c : cases) {
    auto r = svc.DeleteRecording(c.path);
    ASSERT_FALSE(r) << c.path;
    EXPECT_EQ(r.error().Message(), c.want);
  }
  EXPECT_TRUE(fs::exists(tmp / "outside.m4a"));
  // "sub/.." cancels out, so the file counts as directly inside the folder.
  ASSERT_TRUE(svc.DeleteRecording((dir / "sub" / ".." / "old.m4a").string()));
  EXPECT_FALSE(fs::exists(dir / "old.m4a"));
  ASSERT_TRUE(svc.Stop());
  // The same path was refused in the table; once Stop has cleared the state it can be deleted.
  ASSERT_TRUE(svc.DeleteRecording(*running));
}

TEST_F(Recordings, PruneRemovesOldRegularFilesButNotTheRunningCapture) {
  EXPECT_TRUE(svc.PruneOldRecordings(kRecordingMaxAge).removed.empty());  // no folder yet: silent
  EXPECT_FALSE(svc.PruneOldRecordings(kRecordingMaxAge).err);
  EXPECT_EQ(svc.PruneOldRecordings(0s).err->Message(), "max age must be positive, got 0s");
  EXPECT_EQ(svc.PruneOldRecordings(-1h).err->Message(), "max age must be positive, got -1h0m0s");

  auto running = svc.Start();
  ASSERT_TRUE(running);
  std::ofstream(dir / "notes.txt") << "any name";
  std::ofstream(dir / "recent.m4a") << "a";
  fs::create_directories(dir / "old-folder");
  // The limit is 30 days: 31 is removed and 29 stays. The folder at 90 days and the running file
  // at 60 are both old enough and are kept for what they are, not for their age.
  setAge(dir / "notes.txt", now, 31 * 24h);
  setAge(dir / "recent.m4a", now, 29 * 24h);
  setAge(dir / "old-folder", now, 90 * 24h);
  setAge(*running, now, 60 * 24h);
  auto r = svc.PruneOldRecordings(kRecordingMaxAge);
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.removed, std::vector<std::string>{(dir / "notes.txt").string()});
  EXPECT_TRUE(fs::exists(dir / "recent.m4a"));
  EXPECT_TRUE(fs::exists(*running));
  EXPECT_TRUE(fs::exists(dir / "old-folder"));
}

TEST_F(Recordings, TheStartUpPruneLogsWhatItDid) {
  auto logPath = tmp / "log.txt";
  int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  applog::Logger log({fd});
  fs::create_directories(dir);
  for (const char* n : {"a.m4a", "b.m4a"}) {
    std::ofstream(dir / n) << "x";
    setAge(dir / n, now, 40 * 24h);
  }
  pruneAndLog(svc, log);
  pruneAndLog(svc, log);  // nothing left: nothing logged
  // A folder that cannot be listed is logged as a failure.
  fs::remove_all(dir);
  // A regular file in the folder's place gives a "not a directory" error, which is reported,
  // unlike a missing folder.
  std::ofstream(dir) << "not a folder";
  pruneAndLog(svc, log);
  ::close(fd);
  auto text = base::readWholeFile(logPath);
  ASSERT_TRUE(text);
  EXPECT_NE(text->find("level=INFO msg=\"pruned old meeting recordings\" count=2 olderThan=720h0m0s\n"),
            std::string::npos)
      << *text;
  EXPECT_NE(text->find("level=ERROR msg=\"failed to prune old meeting recordings\" err=\"failed to list recordings: "),
            std::string::npos)
      << *text;
  // One line from the first prune and one from the third; the second adds none.
  EXPECT_EQ(std::count(text->begin(), text->end(), '\n'), 2);
}
