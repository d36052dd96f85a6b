/*
 * Checks process running against real shells and files, for both the one-shot runner and the held
 * process. The runner tests build a ProcessSpec with sh, hand it to Run and inspect the result
 * once it has returned: output, exit status, caps and kills. Where descendants matter, the scripts
 * record their pids and the tests look those up afterwards. The held-process tests pass open
 * descriptors instead and follow the child through Exited, Kill and destruction of the handle.
 */
#include "platform/process.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "platform/testing/process_alive.h"

using namespace zz::platform;
using namespace std::chrono_literals;
using zz::platform::testing::processAlive;

namespace {
ProcessSpec sh(const std::string& script) {
  ProcessSpec s;
  s.program = "/bin/sh";
  s.args = {"-c", script};
  return s;
}
}  // namespace

TEST(Process, ExitCodesInputAndMergedOutput) {
  auto r = NewProcessRunner();
  auto bg = zz::Context::Background();
  struct Case {
    std::string script, input;
    int exit;
    std::string output;
  };
  std::vector<Case> cases = {
      {"echo out; echo err >&2; exit 3", "", 3, "out\nerr\n"},
      {"cat", "from stdin", 0, "from stdin"},
      {"tr a-z A-Z", std::string(200000, 'a'), 0, std::string(200000, 'A')},  // larger than a pipe
      {"true", "", 0, ""},
  };
  // The 200000-byte case exceeds the usual 64 KiB pipe buffer of Linux in both directions. A
  // runner that wrote all the input before reading would hang: tr would block on its full output
  // pipe and stop taking input.
  for (const auto& c : cases) {
    auto spec = sh(c.script);
    spec.input = c.input;
    auto res = r->Run(bg, spec);
    ASSERT_TRUE(res) << res.error().Message();
    EXPECT_EQ(res->exitCode, c.exit) << c.script;
    EXPECT_EQ(res->output, c.output) << c.script;
    EXPECT_FALSE(res->killed);
  }
  auto env = sh("echo $ZZ_ONLY; pwd");
  env.env = std::vector<std::string>{"ZZ_ONLY=yes", "PATH=/usr/bin:/bin"};
  env.dir = "/tmp";
  EXPECT_EQ(r->Run(bg, env)->output, "yes\n/tmp\n");

  auto missing = r->Run(bg, ProcessSpec{"no-such-program-zz", {}, {}, {}, "", 0});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Message(), "exec: \"no-such-program-zz\": executable file not found in $PATH");
  // $$ is the shell's own pid, so it ends by a signal; -1 cannot be confused with a normal exit
  // status, which lies in 0 to 255.
  auto sig = r->Run(bg, sh("kill -TERM $$"));
  EXPECT_EQ(sig->signal, SIGTERM);
  EXPECT_EQ(sig->exitCode, -1);
}

TEST(Process, CapsOutputWhileReading) {
  // The output runs 37856 bytes over the cap, and those bytes still have to be drained. tr is last
  // in the pipeline and sets the exit status, so a pipe closed early would show as a nonzero code
  // and one left full as a hang.
  auto spec = sh("head -c 300000 /dev/zero | tr '\\0' x");
  spec.outputCap = 262144;
  auto res = NewProcessRunner()->Run(zz::Context::Background(), spec);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->output.size(), 262144u);
  EXPECT_TRUE(res->truncated);
  EXPECT_EQ(res->exitCode, 0);
}

TEST(Process, KeepsStandardErrorApartEachCappedOnItsOwn) {
  auto r = NewProcessRunner();
  auto spec = sh("echo out; echo err >&2; echo more; exit 4");
  spec.separateErrors = true;
  auto res = r->Run(zz::Context::Background(), spec);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->output, "out\nmore\n");
  EXPECT_EQ(res->errorOutput, "err\n");
  EXPECT_EQ(res->exitCode, 4);

  // A full error pipe never stalls the output, and each stream has its cap.
  spec = sh("head -c 300000 /dev/zero | tr '\\0' e >&2; head -c 100 /dev/zero | tr '\\0' o");
  spec.separateErrors = true;
  // The error text comes first and overruns this cap by 234464 bytes. The 100 output bytes are
  // written only after that pipeline ends, so they arrive only if the error pipe is drained past
  // its cap.
  spec.outputCap = 65536;
  res = r->Run(zz::Context::Background(), spec);
  ASSERT_TRUE(res) << res.error().Message();
  EXPECT_EQ(res->output, std::string(100, 'o'));
  EXPECT_FALSE(res->truncated);
  EXPECT_EQ(res->errorOutput, std::string(65536, 'e'));
  EXPECT_TRUE(res->errorTruncated);
}

TEST(Process, ContextEndKillsTheWholeTreeIncludingEscapees) {
  zz::base::testing::TempDir tmp("process-test");
  const std::string dir = tmp.path().string();
  auto pids = dir + "/pids";
  // A loop with a child in its own session (out of the process group).
  auto spec = sh("setsid sh -c 'echo $$ >> " + pids +
                 "; while :; do sleep 1; done' & "
                 "sh -c 'echo $$ >> " +
                 pids +
                 "; while :; do sleep 1; done' & "
                 "echo started; while :; do :; done");
  auto [ctx, cancel] = zz::Context::WithTimeout(zz::Context::Background(), 1500ms);
  auto start = std::chrono::steady_clock::now();
  auto res = NewProcessRunner()->Run(ctx, spec);
  ASSERT_TRUE(res);
  EXPECT_TRUE(res->killed);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  EXPECT_EQ(res->output, "started\n");
  std::this_thread::sleep_for(200ms);
  std::ifstream in(pids);
  int pid, count = 0;
  while (in >> pid) {
    ++count;
    EXPECT_FALSE(processAlive(pid)) << pid;
  }
  // Without this count the loop above would also pass on an empty or absent pid file.
  EXPECT_EQ(count, 2);

  // A child that exits at once leaving a background process holding the pipe.
  auto quick = sh("sleep 30 & echo $!");
  // The sleep inherits the output pipe, so waiting for end of file alone would take 30 s. The
  // script's whole output is the sleep's pid, parsed below.
  auto qs = std::chrono::steady_clock::now();
  auto qr = NewProcessRunner()->Run(zz::Context::Background(), quick);
  ASSERT_TRUE(qr);
  EXPECT_LT(std::chrono::steady_clock::now() - qs, 5s);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(processAlive(std::stoi(qr->output)));
  std::filesystem::remove_all(dir);
}

// A program that starts a long-lived process outside its process group and
// exits at once: the process is killed and reaped before the run's result
// returns, however it escaped.
TEST(Process, ProcessesThatLeaveTheSessionEndWithTheRun) {
  zz::base::testing::TempDir tmp("process-escape");
  struct Case {
    std::string name, script;
  };
  // -s holds once P is nonempty, so the shell cannot exit before the pid is written. The Python
  // case needs no such wait, since it writes P itself before ending.
  const std::string wait = "while [ ! -s P ]; do :; done";
  // exec keeps the pid, so the number that sh writes is also that of the sleep.
  std::vector<Case> cases = {
      {"setsid -f", "setsid -f sh -c 'echo $$ > P; exec sleep 30'; " + wait},
      {"double fork with setsid", "(setsid sh -c 'echo $$ > P; exec sleep 30' &) ; " + wait},
      {"new session from python",
       "python3 -c 'import subprocess; p = subprocess.Popen([\"sleep\", \"30\"], start_new_session=True); "
       "open(\"P\", \"w\").write(str(p.pid))'"},
  };
  for (const auto& c : cases) {
    // Iterating by reference makes the address difference the case index, giving directories 0, 1
    // and 2. Each case thus reads its own P, not one left by the case before.
    auto dir = tmp.path() / std::to_string(&c - cases.data());
    std::filesystem::create_directories(dir);
    auto spec = sh(c.script);
    spec.dir = dir;
    auto res = NewProcessRunner()->Run(zz::Context::Background(), spec);
    ASSERT_TRUE(res) << c.name;
    EXPECT_EQ(res->exitCode, 0) << c.name << ": " << res->output;
    std::ifstream in(dir / "P");
    int pid = 0;
    ASSERT_TRUE(in >> pid) << c.name;
    EXPECT_FALSE(processAlive(pid)) << c.name << ": pid " << pid << " outlived the run";
    if (processAlive(pid)) ::kill(pid, SIGKILL);
  }
}

TEST(Process, LookPath) {
  EXPECT_TRUE(LookPath("sh").ends_with("/sh"));
  EXPECT_EQ(LookPath("/bin/sh"), "/bin/sh");
  EXPECT_EQ(LookPath("definitely-not-here-zz"), "");
  EXPECT_EQ(LookPath(""), "");
}

namespace {
// The program file opened as a held process takes it.
int openProgram(const char* path) { return ::open(path, O_RDONLY | O_CLOEXEC); }
}  // namespace

TEST(HeldProcess, RunsFromItsDescriptorWritesToTheLogAndReportsItsExit) {
  zz::base::testing::TempDir dir;
  int log = ::open((dir / "log").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  int prog = openProgram("/bin/sh");
  ASSERT_GE(log, 0);
  ASSERT_GE(prog, 0);
  HeldProcessSpec spec;
  spec.programFd = prog;
  spec.argv0 = "sh";
  // read fails at end of input, which is what prints no-input; a stdin held open without data
  // would block the script instead.
  spec.args = {"-c", "echo out; echo err >&2; read x || echo no-input; exit 3"};
  spec.outputFd = log;
  auto p = HeldProcess::Start(spec);
  ::close(prog);
  ::close(log);
  ASSERT_TRUE(p) << p.error().Message();
  (void)(*p)->Exited().SleepFor(10s);
  // The result of SleepFor is dropped, so this check is what turns a 10 s timeout into a failure
  // before the exit status is read.
  ASSERT_TRUE((*p)->Exited().Done());
  EXPECT_EQ((*p)->ExitCode(), 3);
  EXPECT_EQ((*p)->TermSignal(), 0);
  auto text = zz::base::readWholeFile(dir / "log");
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "out\nerr\nno-input\n");
  EXPECT_TRUE((*p)->Kill());  // after the end: no error
}

TEST(HeldProcess, KillEndsTheChildAndItsGroupAndTheHandleNeverOutlivesIt) {
  zz::base::testing::TempDir dir;
  int prog = openProgram("/bin/sh");
  HeldProcessSpec spec;
  spec.programFd = prog;
  spec.argv0 = "sh";
  spec.args = {"-c", "sleep 100 & echo $! > " + (dir / "grandchild").string() + "; wait"};
  auto p = HeldProcess::Start(spec);
  ::close(prog);
  ASSERT_TRUE(p) << p.error().Message();
  int pid = (*p)->Pid();
  int grandchild = 0;
  // Polls for up to about 5 s. A file that is absent or still empty leaves grandchild at 0, so the
  // loop tries again.
  for (int i = 0; i < 500 && grandchild == 0; ++i) {
    std::ifstream in(dir / "grandchild");
    if (!(in >> grandchild)) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(processAlive(pid));
  EXPECT_FALSE((*p)->Exited().Done());
  ASSERT_TRUE((*p)->Kill());
  (void)(*p)->Exited().SleepFor(10s);
  EXPECT_EQ((*p)->TermSignal(), SIGKILL);
  // Exited speaks for the shell alone, so the grandchild's end gets a wait of its own.
  for (int i = 0; i < 500 && processAlive(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(processAlive(grandchild));

  spec.programFd = openProgram("/bin/sh");
  spec.args = {"-c", "sleep 100"};
  auto q = HeldProcess::Start(spec);
  ::close(spec.programFd);
  ASSERT_TRUE(q);
  int qpid = (*q)->Pid();
  q->reset();  // destroying the handle kills and reaps
  EXPECT_FALSE(processAlive(qpid));
}

TEST(HeldProcess, AProgramThatCannotRunIsAnError) {
  zz::base::testing::TempDir dir;
  {
    std::ofstream f(dir / "not-a-program");
    f << "plain text\n";
  }
  // A file created by ofstream has no execute bit, so the exec is refused on permissions before
  // the contents matter; hence the message expected below.
  int fd = ::open((dir / "not-a-program").c_str(), O_RDONLY | O_CLOEXEC);
  HeldProcessSpec spec;
  spec.programFd = fd;
  spec.argv0 = "not-a-program";
  auto p = HeldProcess::Start(spec);
  ::close(fd);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "exec not-a-program: Permission denied");
}
