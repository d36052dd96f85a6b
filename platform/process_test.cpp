#include "platform/process.h"

#include <signal.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "base/fs.h"
#include "base/testing/temp_dir.h"

using namespace zz::platform;
using namespace std::chrono_literals;

namespace {
ProcessSpec sh(const std::string& script) {
  ProcessSpec s;
  s.program = "/bin/sh";
  s.args = {"-c", script};
  return s;
}
// Running (a zombie waiting for a reaper that is not us does not count).
bool alive(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(in, s)) return false;
  auto close = s.rfind(')');
  return close != std::string::npos && s.size() > close + 2 && s[close + 2] != 'Z';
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
  auto sig = r->Run(bg, sh("kill -TERM $$"));
  EXPECT_EQ(sig->signal, SIGTERM);
  EXPECT_EQ(sig->exitCode, -1);
}

TEST(Process, CapsOutputWhileReading) {
  auto spec = sh("head -c 300000 /dev/zero | tr '\\0' x");
  spec.outputCap = 262144;
  auto res = NewProcessRunner()->Run(zz::Context::Background(), spec);
  ASSERT_TRUE(res);
  EXPECT_EQ(res->output.size(), 262144u);
  EXPECT_TRUE(res->truncated);
  EXPECT_EQ(res->exitCode, 0);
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
    EXPECT_FALSE(alive(pid)) << pid;
  }
  EXPECT_EQ(count, 2);

  // A child that exits at once leaving a background process holding the pipe.
  auto quick = sh("sleep 30 & echo $!");
  auto qs = std::chrono::steady_clock::now();
  auto qr = NewProcessRunner()->Run(zz::Context::Background(), quick);
  ASSERT_TRUE(qr);
  EXPECT_LT(std::chrono::steady_clock::now() - qs, 5s);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(alive(std::stoi(qr->output)));
  std::filesystem::remove_all(dir);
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
  spec.args = {"-c", "echo out; echo err >&2; read x || echo no-input; exit 3"};
  spec.outputFd = log;
  auto p = HeldProcess::Start(spec);
  ::close(prog);
  ::close(log);
  ASSERT_TRUE(p) << p.error().Message();
  (void)(*p)->Exited().SleepFor(10s);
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
  for (int i = 0; i < 500 && grandchild == 0; ++i) {
    std::ifstream in(dir / "grandchild");
    if (!(in >> grandchild)) std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(grandchild, 0);
  EXPECT_TRUE(alive(pid));
  EXPECT_FALSE((*p)->Exited().Done());
  ASSERT_TRUE((*p)->Kill());
  (void)(*p)->Exited().SleepFor(10s);
  EXPECT_EQ((*p)->TermSignal(), SIGKILL);
  for (int i = 0; i < 500 && alive(grandchild); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(grandchild));

  spec.programFd = openProgram("/bin/sh");
  spec.args = {"-c", "sleep 100"};
  auto q = HeldProcess::Start(spec);
  ::close(spec.programFd);
  ASSERT_TRUE(q);
  int qpid = (*q)->Pid();
  q->reset();  // destroying the handle kills and reaps
  EXPECT_FALSE(alive(qpid));
}

TEST(HeldProcess, AProgramThatCannotRunIsAnError) {
  zz::base::testing::TempDir dir;
  {
    std::ofstream f(dir / "not-a-program");
    f << "plain text\n";
  }
  int fd = ::open((dir / "not-a-program").c_str(), O_RDONLY | O_CLOEXEC);
  HeldProcessSpec spec;
  spec.programFd = fd;
  spec.argv0 = "not-a-program";
  auto p = HeldProcess::Start(spec);
  ::close(fd);
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Message(), "exec not-a-program: Permission denied");
}
