// The managed server's life cycle with a stand-in whisper-server program,
// started for real from its verified descriptor.

#include <httplib.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <thread>

#include "base/digest.h"
#include "base/fs.h"
#include "base/testing/temp_dir.h"
#include "base/text.h"
#include "base/userdirs.h"
#include "internal/localtranscription/localtranscription.h"
#include "internal/transcription/transcription.h"

using namespace zz;
using namespace zz::localtranscription;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Gives false for a process that is gone and for a zombie: a killed child stays in /proc in state
// Z until it is reaped, and that counts as ended here.
bool alive(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(in, s)) return false;
  // The command name stands in parentheses and may hold a ")" itself, so the search runs from the
  // back. In "42 (a) b) S 1" the last ")" is followed by a blank and then by the state letter,
  // hence close + 2.
  auto close = s.rfind(')');
  return close != std::string::npos && s.size() > close + 2 && s[close + 2] != 'Z';
}

// A gate a test opens when it is ready.
struct Latch {
  std::mutex m;
  std::condition_variable cv;
  // Both flags are guarded by m and are not reset, so once the gate is open a later Arrive passes
  // straight through. That matters for a health check that runs more than once.
  bool open = false, reached = false;
  void Open() {
    std::lock_guard l(m);
    open = true;
    // The two sides wait on one condition variable for different flags, so a single wake-up could
    // go to the wrong waiter.
    cv.notify_all();
  }
  void Arrive() {
    std::unique_lock l(m);
    reached = true;
    cv.notify_all();
    cv.wait(l, [&] { return open; });
  }
  void AwaitArrival() {
    std::unique_lock l(m);
    cv.wait(l, [&] { return reached; });
  }
};

// Hides the exit notification, so the service cannot tell the process runs.
class BlindHandle : public ProcessHandle {
 public:
  // Kill and Pid still reach the real process, so the service can end it and the fixture can
  // record its pid.
  explicit BlindHandle(std::shared_ptr<ProcessHandle> h) : h_(std::move(h)) {}
  Result<> Kill() override { return h_->Kill(); }
  int Pid() const override { return h_->Pid(); }

 private:
  std::shared_ptr<ProcessHandle> h_;
};

// Fixture that installs the stub and a tiny model under a temporary folder, pins their digests and
// wraps the launch operation to record what was started. Tests replace further operations through
// svc->Ops() before calling Start, and call make() again after changing options. TearDown fails a
// test whose recorded process stays alive.
class Managed : public ::testing::Test {
 protected:
  void SetUp() override {
    // The stub inherits the environment, so a mode set outside the test would change how it
    // behaves.
    unsetenv("STUB_WHISPER_MODE");
    fs::create_directories(cfg / "whisper" / "bin");
    fs::create_directories(cfg / "whisper" / "models");
    fs::copy_file(ZZ_STUB_WHISPER_SERVER, program());
    ::chmod(program().c_str(), 0755);
    std::ofstream(cfg / "whisper" / "models" / "ggml-base.bin") << "model weights";
    // The platform key is fixed so that the pinned digest is looked up under the same name on
    // whatever machine runs the tests.
    options.pins.platformKey = "darwin/arm64";
    // Taken from the installed copy, so the copy must be made first. The model digest below must
    // likewise match the bytes written above, which end without a line feed.
    options.pins.binaryDigests["darwin/arm64"] = base::Sha256Hex(*base::readWholeFile(program()));
    options.pins.modelDigests["base"] = base::Sha256Hex("model weights");
    options.healthTimeout = 5s;
    make();
  }
  void TearDown() override {
    unsetenv("STUB_WHISPER_MODE");
    // The result is ignored because some tests have stopped the server already or never got one
    // running.
    if (svc) (void)svc->Stop();
    svc.reset();
    std::lock_guard l(mu);
    for (int pid : pids) {
      // A killed process takes a moment to disappear: up to 300 waits of 10 ms, about three
      // seconds for each pid.
      for (int i = 0; i < 300 && alive(pid); ++i) std::this_thread::sleep_for(10ms);
      EXPECT_FALSE(alive(pid)) << "a whisper-server outlived its test: " << pid;
    }
  }
  fs::path program() const { return cfg / "whisper" / "bin" / "whisper-server"; }
  // A service whose launches are counted and remembered.
  void make() {
    // Replaces the service but keeps launches and pids, so the counts run on over several make()
    // calls within one test.
    svc = Service::NewService(cfg.path(), options);
    // Taken before the operation is overwritten, otherwise the wrapper would call itself.
    auto real = svc->Ops().launch;
    svc->Ops().launch = [this, real](int fd, const std::vector<std::string>& args, int log) {
      auto h = real(fd, args, log);
      std::lock_guard l(mu);
      // A failed launch is counted too, but only a successful one has a pid to remember. The real
      // launch above runs outside the lock.
      ++launches;
      lastArgs = args;
      if (h) pids.push_back((*h)->Pid());
      return h;
    };
  }
  int launchCount() {
    std::lock_guard l(mu);
    return launches;
  }

  base::testing::TempDir cfg;
  ServiceOptions options;
  std::shared_ptr<Service> svc;
  std::mutex mu;  // guards the launch records
  int launches = 0;
  std::vector<int> pids;
  std::vector<std::string> lastArgs;
};

const Context& bg() {
  static Context c = Context::Background();
  return c;
}

}  // namespace

TEST_F(Managed, ConcurrentStartsShareOneVerifiedServer) {
  std::string urls[2];
  // Two failed starts would both give "failed" and compare equal; the URL pattern below rules that
  // out.
  std::thread a([&] { urls[0] = svc->Start(bg()).value_or("failed"); });
  std::thread b([&] { urls[1] = svc->Start(bg()).value_or("failed"); });
  a.join();
  b.join();
  EXPECT_EQ(urls[0], urls[1]);
  EXPECT_TRUE(std::regex_match(urls[0], std::regex(R"(http://127\.0\.0\.1:\d+/[0-9a-f]{32}/v1)"))) << urls[0];
  EXPECT_EQ(launchCount(), 1);
  EXPECT_TRUE(svc->IsRunning());
  EXPECT_EQ(svc->BaseURL(), urls[0]);
  {
    std::lock_guard l(mu);
    // Five flags with their values, so the values have odd indexes: 3 is the port, 5 the model, 7
    // the request path. Asserted first because the next lines index into the vector.
    ASSERT_EQ(lastArgs.size(), 10u);
    EXPECT_EQ(lastArgs[5], (cfg / "whisper" / "models" / "ggml-base.bin").string());
    EXPECT_EQ("/" + lastArgs[7].substr(1), urls[0].substr(urls[0].find('/', 8), 33));
  }
  EXPECT_EQ(svc->Start(bg()).value_or(""), urls[0]);  // still running: the same server
  EXPECT_EQ(launchCount(), 1);
  struct stat st {};
  ::stat(svc->LogPath().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ::stat(program().c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0700u);  // restricted once verified

  ASSERT_TRUE(svc->Stop());
  EXPECT_FALSE(svc->IsRunning());
  EXPECT_EQ(svc->BaseURL(), "");
}

TEST_F(Managed, AWaiterWhoseContextEndsGivesUpAndTheLaunchStillPublishes) {
  Latch gate;
  auto real = svc->Ops().checkHealth;
  // Parks the first start inside its health check, so the launch is surely still in progress when
  // the second start comes.
  svc->Ops().checkHealth = [&, real](const Context& ctx, const std::string& url) {
    gate.Arrive();
    return real(ctx, url);
  };
  Result<std::string> first = Error("not run");
  std::thread a([&] { first = svc->Start(bg()); });
  gate.AwaitArrival();
  // The gate is still shut, so the second start can end only by its own 100 ms limit.
  auto [shortCtx, cancel] = Context::WithTimeout(bg(), 100ms);
  auto second = svc->Start(shortCtx);
  ASSERT_FALSE(second);
  EXPECT_TRUE(second.error().Is(ErrDeadlineExceeded));
  gate.Open();
  a.join();
  ASSERT_TRUE(first) << first.error().Message();
  EXPECT_TRUE(svc->IsRunning());
  EXPECT_EQ(svc->BaseURL(), *first);
  EXPECT_EQ(launchCount(), 1);
}

TEST_F(Managed, AStopDuringTheHealthWaitVoidsTheLaunch) {
  Latch gate;
  auto real = svc->Ops().checkHealth;
  svc->Ops().checkHealth = [&, real](const Context& ctx, const std::string& url) {
    gate.Arrive();
    return real(ctx, url);
  };
  Result<std::string> started = Error("not run");
  std::thread a([&] { started = svc->Start(bg()); });
  // The launch comes before the health check, so once the check has arrived the process exists and
  // its pid is recorded.
  gate.AwaitArrival();
  ASSERT_TRUE(svc->Stop());
  EXPECT_FALSE(svc->IsRunning());
  int pid;
  {
    std::lock_guard l(mu);
    pid = pids.back();
  }
  gate.Open();
  a.join();
  ASSERT_TRUE(started);  // the launch's own result
  EXPECT_FALSE(svc->IsRunning());
  EXPECT_EQ(svc->BaseURL(), "");
  for (int i = 0; i < 300 && alive(pid); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(alive(pid));
  svc->Ops().checkHealth = real;
  auto again = svc->Start(bg());  // a fresh start at once
  ASSERT_TRUE(again) << again.error().Message();
  // A different URL together with a second launch shows that the stopped server was not handed out
  // again.
  EXPECT_NE(*again, *started);
  EXPECT_EQ(launchCount(), 2);
}

TEST_F(Managed, StartUpFailuresNameTheLogAndLeaveNothingRunning) {
  const std::string log = svc->LogPath().string();
  setenv("STUB_WHISPER_MODE", "exit", 1);
  auto r = svc->Start(bg());
  ASSERT_FALSE(r);
  // The stub writes five non-blank lines, one to stdout and four to stderr. The hint keeps the
  // last three, trimmed, without the blank line between them, and joins them with " | ".
  EXPECT_EQ(r.error().Message(),
            "whisper-server exited during startup: line two | line three | error: failed to load the model (log: " +
                log + ")");
  EXPECT_FALSE(svc->IsRunning());

  setenv("STUB_WHISPER_MODE", "biglog", 1);
  r = svc->Start(bg());
  ASSERT_FALSE(r);
  // The last three lines are two of 99 "f" and one of 300 "L"; the long one is cut to 200
  // characters and marked with "...".
  std::string f(99, 'f');
  EXPECT_EQ(r.error().Message(), "whisper-server exited during startup: " + f + " | " + f + " | " +
                                     std::string(200, 'L') + "... (log: " + log + ")");

  setenv("STUB_WHISPER_MODE", "unhealthy", 1);
  // The shorter limit spares the test the full five seconds, and make() hands it to a new service.
  options.healthTimeout = 1s;
  make();
  r = svc->Start(bg());
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().Is(ErrDeadlineExceeded));
  EXPECT_TRUE(base::HasPrefix(r.error().Message(), "whisper-server did not become healthy on its own launch token: "))
      << r.error().Message();
  EXPECT_TRUE(base::HasSuffix(r.error().Message(), "(log: " + log + "): context deadline exceeded"));
  EXPECT_FALSE(svc->IsRunning());
  EXPECT_EQ(svc->BaseURL(), "");
}

TEST_F(Managed, AServerThatIsNoLongerRunningIsRelaunched) {
  // This is the counting wrapper from make(), so launches through the blind handle are still
  // counted and their pids checked at the end.
  auto real = svc->Ops().launch;
  svc->Ops().launch = [real](int fd, const std::vector<std::string>& args,
                             int log) -> Result<std::shared_ptr<ProcessHandle>> {
    auto h = TRY(real(fd, args, log));
    return std::shared_ptr<ProcessHandle>(std::make_shared<BlindHandle>(h));
  };
  auto first = svc->Start(bg());
  ASSERT_TRUE(first) << first.error().Message();
  auto second = svc->Start(bg());
  ASSERT_TRUE(second) << second.error().Message();
  EXPECT_NE(*first, *second);
  EXPECT_EQ(launchCount(), 2);
  auto appLog = base::readWholeFile(*base::AppConfigDir() / "app.log");
  ASSERT_TRUE(appLog);
  EXPECT_NE(appLog->find("localtranscription: cached whisper-server is no longer verified running; relaunching"),
            std::string::npos);
  // The last run's log was kept beside the new one.
  EXPECT_TRUE(fs::exists(cfg / "whisper" / "logs" / "whisper-server.log.1"));
}

TEST_F(Managed, AnUnexpectedExitIsNoticed) {
  auto url = svc->Start(bg());
  ASSERT_TRUE(url);
  int pid;
  {
    std::lock_guard l(mu);
    pid = pids.back();
  }
  ::kill(pid, SIGKILL);
  // The exit is noticed in the background, so the test polls, for about five seconds at most.
  for (int i = 0; i < 500 && svc->IsRunning(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_FALSE(svc->IsRunning());
  EXPECT_EQ(svc->BaseURL(), "");
}

TEST_F(Managed, NothingStartsThatIsMissingOrFailsItsCheck) {
  Pins pins = options.pins;
  svc->Ops().verifyBinary = [](int) -> Result<> { return Error("nope"); };
  EXPECT_EQ(
      svc->Start(bg()).error().Message(),
      "the local transcription server failed verification and was not started -- reinstall it from Settings: nope");
  // A new service has the real verifyBinary again in place of the failing one.
  make();
  std::ofstream(program(), std::ios::app) << "x";  // no longer the pinned file
  auto r = svc->Start(bg());
  EXPECT_TRUE(r.error().Is(ErrChecksumMismatch)) << r.error().Message();
  EXPECT_TRUE(base::HasPrefix(r.error().Message(),
                              "the local transcription server failed verification and was not "
                              "started -- reinstall it from Settings: whisper-server: downloaded "
                              "file failed checksum verification (want "));
  fs::rename(program(), cfg / "elsewhere");
  fs::create_symlink(cfg / "elsewhere", program());  // a link is never followed
  // The link's target still carries the added byte, yet the error is about the link and not the
  // checksum, so the link is refused before the content is judged.
  EXPECT_TRUE(base::HasSuffix(svc->Start(bg()).error().Message(), "Too many levels of symbolic links"));
  fs::remove(program());
  EXPECT_EQ(svc->Start(bg()).error().Message(), "the local transcription server isn't installed yet");
  // A matching binary again, so that the failures below come from the model.
  fs::copy_file(ZZ_STUB_WHISPER_SERVER, program());

  fs::path model = cfg / "whisper" / "models" / "ggml-base.bin";
  std::ofstream(model) << "other weights";
  EXPECT_TRUE(
      base::HasPrefix(svc->Start(bg()).error().Message(),
                      "the \"base\" transcription model failed verification and was not loaded -- re-download it "
                      "from Settings: ggml-base.bin: downloaded file failed checksum verification"));
  fs::remove(model);
  EXPECT_EQ(svc->Start(bg()).error().Message(), "the \"base\" model isn't downloaded yet");
  svc->SetModel("medium");
  EXPECT_EQ(svc->Start(bg()).error().Message(), "unknown model \"medium\"");
  EXPECT_EQ(launchCount(), 0);
  EXPECT_FALSE(svc->IsRunning());
}

TEST_F(Managed, AnotherProgramOnTheChosenPortIsRefused) {
  // The stub stays alive but does not listen, so an answer on the port can come only from the
  // stray server.
  setenv("STUB_WHISPER_MODE", "silent", 1);
  httplib::Server stray;
  std::thread strayThread;
  auto real = svc->Ops().launch;
  svc->Ops().launch = [&, real](int fd, const std::vector<std::string>& args, int log) {
    // Another local program takes the port first and answers everything.
    stray.set_keep_alive_max_count(1);
    stray.Get(".*", [](const httplib::Request&, httplib::Response& res) { res.set_content("ok", "text/plain"); });
    // Bound before the real launch, so the port is already taken when the stub starts. The stray's
    // "ok" at every path shows that a plain 200 is not enough to be accepted.
    stray.bind_to_port("127.0.0.1", std::stoi(args[3]));
    strayThread = std::thread([&] { stray.listen_after_bind(); });
    return real(fd, args, log);
  };
  auto r = svc->Start(bg());
  // Must come before the join, since the thread stays in listen_after_bind until the server is
  // stopped. The thread is empty if the launch was not reached.
  stray.stop();
  if (strayThread.joinable()) strayThread.join();
  ASSERT_FALSE(r);
  // The \1 requires both port numbers in the message to be the same.
  EXPECT_TRUE(std::regex_match(r.error().Message(),
                               std::regex("whisper-server's port (\\d+) is held by another program, so the local "
                                          "transcription server was not used: another program listens on "
                                          "127\\.0\\.0\\.1:\\1")))
      << r.error().Message();
  EXPECT_FALSE(svc->IsRunning());
}

TEST_F(Managed, TheChosenModelIsRemembered) {
  EXPECT_EQ(svc->Model(), "base");
  svc->SetModel("small");
  EXPECT_EQ(Service::NewService(cfg.path(), options)->Model(), "small");

  base::testing::TempDir other;
  fs::create_directories(other / "whisper" / "models");
  std::ofstream(other / "whisper" / "models" / "ggml-small.bin") << "w";
  EXPECT_EQ(Service::NewService(other.path(), options)->Model(), "small");  // the installed one
  std::ofstream(other / "whisper" / "model") << "medium\n";
  fs::remove(other / "whisper" / "models" / "ggml-small.bin");
  // The saved name is "medium" but no model file is left in the folder, and the choice falls back
  // to "base".
  EXPECT_EQ(Service::NewService(other.path(), options)->Model(), "base");
}

TEST_F(Managed, TheLogKeepsTheLastRunAndAppendsWhenItCannotRotate) {
  fs::path logs = cfg / "whisper" / "logs";
  fs::create_directories(logs / "whisper-server.log.1" / "busy");  // the rename cannot replace this
  std::ofstream(logs / "whisper-server.log") << "old run\n";
  setenv("STUB_WHISPER_MODE", "exit", 1);
  EXPECT_FALSE(svc->Start(bg()));
  auto text = base::readWholeFile(logs / "whisper-server.log");
  ASSERT_TRUE(text);
  // With rotation blocked, the old text stays in front and the stub's first line follows it.
  EXPECT_TRUE(base::HasPrefix(*text, "old run\nwhisper_init_from_file")) << *text;
  struct stat st {};
  ::stat((logs / "whisper-server.log").c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // The hint reads only the last 8192 bytes of a long log.
  std::ofstream(logs / "long.log") << std::string(20000, 'x') + "\nend one\nend two\n";
  // The line feeds and the two end lines take 17 bytes, so the 8192-byte window starts inside the
  // run of "x" and holds 8175 of them, shown cut to 200.
  EXPECT_EQ(startupLogHint(logs / "long.log"),
            ": " + std::string(200, 'x') + "... | end one | end two (log: " + (logs / "long.log").string() + ")");
  std::ofstream(logs / "blank.log") << "\n  \n";
  // Blank lines give no hint text, but the path is still named; a missing file below gives nothing
  // at all.
  EXPECT_EQ(startupLogHint(logs / "blank.log"), " (log: " + (logs / "blank.log").string() + ")");
  EXPECT_EQ(startupLogHint(logs / "missing.log"), "");
}

TEST_F(Managed, TheTranscriptionPathReachesTheManagedServer) {
  auto url = svc->Start(bg());
  ASSERT_TRUE(url) << url.error().Message();
  auto adapter = std::make_shared<transcription::openAICompatAdapter>(std::string(transcription::kOpenAIBaseURL),
                                                                      platform::NewHttpClient(), [] { return ""; });
  transcription::Service cloud(adapter, platform::NewAudioDecoder());
  std::vector<std::int16_t> tone(16000);
  // A sawtooth from -10000 to 9500 that repeats every 40 samples. The unsigned sum wraps for small
  // i, and the cast to 16 bits brings back the negative value.
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = static_cast<std::int16_t>((i % 40) * 500 - 10000);
  auto text = cloud.Transcribe(bg(), {*url, "", "sk-never-sent"}, transcription::WriteWAV16kMono(tone), "note.webm",
                               "audio/webm", "");
  ASSERT_TRUE(text) << text.error().Message();
  // The stub echoes what reached it: the empty model became whisper-1, the name and type became
  // those of a WAV, and the key was not sent to the local server.
  EXPECT_EQ(*text, "model=whisper-1 file=note.wav type=audio/wav auth=none wav=yes");
}
