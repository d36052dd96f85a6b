/*
 * Checks how Osascript starts its program and reports the outcome, using real child processes
 * whose program is a shell script written for the occasion. A test builds a StandIn, gets an
 * Osascript pointed at its script, and calls Run with a context and script text; the result
 * carries both streams and an optional failure. Scripts leave evidence such as their arguments or
 * process id in files beside them, which the tests read back. The last test swaps in a runner that
 * only counts, to show that no start was requested.
 */
#include "platform/osascript.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "platform/testing/process_alive.h"

using namespace zz::platform;
using namespace std::chrono_literals;
using zz::Context;
using zz::base::testing::TempDir;

namespace {

// A program standing in for osascript: a shell script in a temporary folder.
struct StandIn {
  // Must outlive each run, since the Osascript made by runner() holds only a path into this
  // folder.
  TempDir dir{"zz-osascript"};
  std::string write(const std::string& body) const {
    auto path = dir / "osascript";
    // The temporary stream is closed at the end of this statement; Linux refuses to exec a file
    // still open for writing.
    std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
    ::chmod(path.c_str(), 0755);
    return path.string();
  }
  // Each call overwrites the same file, so an earlier runner from this StandIn would run the newer
  // body.
  Osascript runner(const std::string& body, std::chrono::milliseconds limit = 60s) const {
    OsascriptOptions o;
    o.program = write(body);
    o.timeLimit = limit;
    return Osascript(NewProcessRunner(), o);
  }
};

// Gives 0 while the file is missing or still empty, which callers can treat as "not started yet".
int pidIn(const std::filesystem::path& file) {
  int pid = 0;
  std::ifstream(file) >> pid;
  return pid;
}

// A process runner that only counts the runs asked of it.
struct CountingRunner : ProcessRunner {
  std::atomic<int> runs{0};
  zz::Result<ProcessResult> Run(const Context&, const ProcessSpec&) override {
    ++runs;
    return ProcessResult{};
  }
};

}  // namespace

TEST(Osascript, PassesTheScriptAsOneArgumentAfterDashEAndKeepsTheStreamsApart) {
  StandIn s;
  const std::string argv = (s.dir / "argv").string();
  const std::string script = "tell application \"Reminders\"\n\tget name of every list\nend tell";
  // Each argument is ended by a NUL, because the script itself contains newlines and spaces that
  // would blur the boundaries.
  auto run = s.runner("for a in \"$@\"; do printf '%s\\0' \"$a\"; done > " + argv + "; echo out; echo err >&2")
                 .Run(Context::Background(), script);
  EXPECT_FALSE(run.failure) << run.failure->Message();
  EXPECT_EQ(run.output, "out\n");
  EXPECT_EQ(run.errorOutput, "err\n");
  auto got = zz::base::readWholeFile(argv);
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, std::string("-e") + '\0' + script + '\0');
}

TEST(Osascript, FailuresSayWhyTheRunDidNotSucceed) {
  StandIn s;
  auto exited =
      s.runner("echo partial; echo 'execution error: nope (-2741)' >&2; exit 3").Run(Context::Background(), "x");
  ASSERT_TRUE(exited.failure);
  EXPECT_EQ(exited.failure->Message(), "exit status 3");
  EXPECT_EQ(exited.output, "partial\n");
  EXPECT_EQ(exited.errorOutput, "execution error: nope (-2741)\n");

  // The shell kills itself, so the run ends by a signal and has no exit status.
  auto signalled = s.runner("kill -KILL $$").Run(Context::Background(), "x");
  ASSERT_TRUE(signalled.failure);
  EXPECT_EQ(signalled.failure->Message(), "signal: killed");

  OsascriptOptions missing;
  missing.program = (s.dir / "absent").string();
  auto notStarted = Osascript(NewProcessRunner(), missing).Run(Context::Background(), "x");
  ASSERT_TRUE(notStarted.failure);
  EXPECT_EQ(notStarted.failure->Message(), "exec: \"" + missing.program + "\": executable file not found in $PATH");
}

TEST(Osascript, CancellingTheContextKillsTheRun) {
  StandIn s;
  const auto pidFile = s.dir / "pid";
  // exec keeps the shell's process id, so the recorded id is that of the sleep itself.
  auto runner = s.runner("echo $$ > " + pidFile.string() + "; exec sleep 30");
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  // Waiting for a nonzero id makes the cancellation arrive after the program has started, not
  // before.
  std::thread canceller([&, cancel = cancel] {
    while (pidIn(pidFile) == 0) std::this_thread::sleep_for(10ms);
    cancel();
  });
  auto run = runner.Run(ctx, "x");
  canceller.join();
  ASSERT_TRUE(run.failure);
  EXPECT_TRUE(run.failure->Is(zz::ErrCanceled)) << run.failure->Message();
  // No polling is needed: the process runner returns only after its supervisor has ended, and that
  // reaps the program first.
  EXPECT_FALSE(zz::platform::testing::processAlive(pidIn(pidFile)));
}

TEST(Osascript, TheTimeLimitEndsARunWhoseCallerWaitsOnAndTheCapHolds) {
  StandIn s;
  const auto pidFile = s.dir / "pid";
  auto slow = s.runner("echo $$ > " + pidFile.string() + "; exec sleep 30", 300ms).Run(Context::Background(), "x");
  ASSERT_TRUE(slow.failure);
  EXPECT_TRUE(slow.failure->Is(zz::ErrDeadlineExceeded));
  EXPECT_EQ(slow.failure->Message(), "osascript did not finish within 300ms");
  EXPECT_FALSE(zz::platform::testing::processAlive(pidIn(pidFile)));

  // The default cap: 16 MiB of each stream are kept, and more is a failure.
  EXPECT_EQ(OsascriptOptions{}.outputCap, 16u << 20);
  OsascriptOptions o;
  // 17000000 bytes exceed the cap of 16777216 by 222784; the surplus is read and dropped, so head
  // can finish instead of blocking on a full pipe.
  o.program = s.write("head -c 17000000 /dev/zero");
  auto loud = Osascript(NewProcessRunner(), o).Run(Context::Background(), "x");
  ASSERT_TRUE(loud.failure);
  EXPECT_EQ(loud.failure->Message(), "osascript printed more than 16777216 bytes");
  EXPECT_EQ(loud.output.size(), 16u << 20);
}

TEST(Osascript, OffMacOSNothingIsStarted) {
  auto processes = std::make_shared<CountingRunner>();
  auto run = NewOsascript(processes)->Run(Context::Background(), "x");
#if defined(__APPLE__)
  // GTEST_SKIP returns from the test, so the checks below apply only on other systems.
  GTEST_SKIP() << "macOS has the script runner";
#endif
  ASSERT_TRUE(run.failure);
  EXPECT_TRUE(run.failure->Is(ErrOsascriptUnavailable));
  EXPECT_EQ(processes->runs.load(), 0);
  // A null process runner must produce the same failure, so it cannot be dereferenced on this
  // path.
  EXPECT_TRUE(Osascript(nullptr, {}).Run(Context::Background(), "x").failure->Is(ErrOsascriptUnavailable));
}
