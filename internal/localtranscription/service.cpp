// The managed server's life cycle: stopped, starting, running.

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/pool.h"
#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/localtranscription/localtranscription.h"
#include "internal/randhex/randhex.h"
#include "platform/process.h"

namespace zz::localtranscription {

// Fired once when a start has finished; waiters give up when their own
// context ends first.
struct Service::StartSignal {
  std::mutex m;  // guards fired; leaf lock
  std::condition_variable cv;
  bool fired = false;

  void Fire() {
    {
      std::lock_guard lock(m);
      fired = true;
    }
    cv.notify_all();
  }
  bool Wait(const Context& ctx) {
    // The callback takes and drops m before it notifies, so it cannot slip in between a waiter's
    // test of ctx.Done() and its sleep, which would lose the wake-up. Because lock is declared
    // after wake, m is already free when wake is destroyed.
    DoneCallback wake = ctx.OnDone([this] {
      { std::lock_guard lock(m); }
      cv.notify_all();
    });
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return fired || ctx.Done(); });
    // A start that has finished wins even if the context ended too; false therefore means only
    // that the context ended.
    return fired;
  }
};

namespace {

constexpr const char* kModelFile = "model";  // the remembered choice, in the whisper folder

class RealProcessHandle final : public ProcessHandle {
 public:
  explicit RealProcessHandle(std::shared_ptr<platform::HeldProcess> p) : p_(std::move(p)) {}
  Result<> Kill() override { return p_->Kill(); }
  std::optional<Context> Exited() const override { return p_->Exited(); }
  int Pid() const override { return p_->Pid(); }

 private:
  std::shared_ptr<platform::HeldProcess> p_;
};

Result<std::shared_ptr<ProcessHandle>> defaultLaunch(int programFd, const std::vector<std::string>& args, int logFd) {
  platform::HeldProcessSpec spec;
  spec.programFd = programFd;
  spec.argv0 = "whisper-server";
  spec.args = args;
  spec.outputFd = logFd;
  auto p = TRY(platform::HeldProcess::Start(spec));
  return std::shared_ptr<ProcessHandle>(std::make_shared<RealProcessHandle>(std::move(p)));
}

// Asks again and again until a 200 comes: a request may take 2 s, and 300 ms pass between tries.
// There is no limit of its own, so the caller's context must end at some time; doStart gives it
// healthTimeout_.
Result<> defaultCheckHealth(const Context& ctx, const std::string& url) {
  static const auto client = platform::NewHttpClient();
  platform::HttpRequest req;
  req.url = url;
  req.timeout = std::chrono::seconds(2);
  req.maxErrorBodyBytes = 1;
  for (;;) {
    auto resp = client->Do(ctx, req);
    if (resp && resp->status == 200) return {};
    if (auto e = ctx.Err()) return *e;
    (void)ctx.SleepFor(std::chrono::milliseconds(300));
    if (auto e = ctx.Err()) return *e;
  }
}

Result<std::string> randomRequestToken() {
  auto t = randhex::Generate(16);
  if (!t) return t.error().Wrap("the cryptographic random source is unavailable");
  return t;
}

// sin_port stays 0, so the kernel picks an unused port at bind and getsockname reads it back. The
// port is released again before the child runs, which is why doStart confirms the listener
// afterwards.
Result<int> freePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error(std::strerror(errno)).Wrap("failed to find a free port");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, 1) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
    // close may overwrite errno, so the cause is kept first.
    int e = errno;
    ::close(fd);
    return Error(std::strerror(e)).Wrap("failed to find a free port");
  }
  if (::close(fd) != 0) return Error(std::strerror(errno)).Wrap("failed to release the discovered port");
  return static_cast<int>(ntohs(a.sin_port));
}

// ---- who listens on a port -----------------------------------------------------

// Decodes a /proc/net/tcp{,6} address ("0100007F:1F90"): its bytes in
// network order and its port.
bool parseProcAddress(const std::string& text, std::string& bytes, int& port) {
  auto colon = text.find(':');
  if (colon == std::string::npos) return false;
  std::string hex = text.substr(0, colon);
  if (hex.size() != 8 && hex.size() != 32) return false;
  bytes.clear();
  // Each 32-bit word is written in the host's (little-endian) order.
  for (std::size_t w = 0; w < hex.size(); w += 8) {
    // Takes each word's digit pairs from last to first: 0100007F gives 7f 00 00 01, which is
    // 127.0.0.1.
    for (int b = 3; b >= 0; --b) bytes.push_back(static_cast<char>(std::stoul(hex.substr(w + 2 * b, 2), nullptr, 16)));
  }
  // The port is plain hexadecimal and needs no swapping: 1F90 is 8080.
  port = static_cast<int>(std::stoul(text.substr(colon + 1), nullptr, 16));
  return true;
}

// True for the addresses a connection to 127.0.0.1 can reach.
bool reachesLoopback(const std::string& bytes) {
  static const std::string v4Loop("\x7f\x00\x00\x01", 4), v4Any(4, '\0');
  static const std::string v6Any(16, '\0');
  static const std::string v6Mapped = std::string(10, '\0') + "\xff\xff" + v4Loop;
  static const std::string v6MappedAny = std::string(10, '\0') + "\xff\xff" + v4Any;
  return bytes == v4Loop || bytes == v4Any || bytes == v6Any || bytes == v6Mapped || bytes == v6MappedAny;
}

// Both tables are read because a socket of the IPv6 family is listed only in tcp6, even when it
// takes IPv4 connections. A table that can't be opened adds nothing.
std::set<std::string> listeningInodes(int port) {
  std::set<std::string> out;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, state, queues, timer, retr, uid, timeout, inode;
      if (!(f >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode)) continue;
      std::string bytes;
      int p = 0;
      if (state != "0A" || !parseProcAddress(local, bytes, p) || p != port) continue;  // 0A: listening
      if (reachesLoopback(bytes) && inode != "0") out.insert(inode);
    }
  }
  return out;
}

std::set<std::string> socketInodesOf(int pid) {
  std::set<std::string> out;
  std::string dir = "/proc/" + std::to_string(pid) + "/fd";
  DIR* d = ::opendir(dir.c_str());
  if (!d) return out;
  while (auto* e = ::readdir(d)) {
    char target[128];
    ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), target, sizeof target - 1);
    if (n <= 0) continue;
    std::string_view t(target, static_cast<std::size_t>(n));
    // Drops the 8 characters of the prefix and the closing bracket: socket:[12345] has 14, so 5
    // remain, 12345.
    if (base::HasPrefix(t, "socket:[") && base::HasSuffix(t, "]")) out.insert(std::string(t.substr(8, t.size() - 9)));
  }
  ::closedir(d);
  return out;
}

}  // namespace

Result<> ownsLoopbackListener(int pid, int port) {
  auto listening = listeningInodes(port);
  if (listening.empty()) return Errorf("nothing listens on 127.0.0.1:{}", port);
  auto own = socketInodesOf(pid);
  // One foreign socket is enough to refuse, even if the child listens too, since a connection
  // could reach either.
  for (const auto& inode : listening) {
    if (!own.count(inode)) return Errorf("another program listens on 127.0.0.1:{}", port);
  }
  return {};
}

std::string startupLogHint(const fs::path& logPath) {
  int fd = ::open(logPath.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  constexpr off_t kTail = 8192;
  struct stat st {};
  std::string text;
  bool ok = ::fstat(fd, &st) == 0;
  // Only a log longer than 8192 bytes is wound forward; in a shorter one the offset would lie
  // before the start and lseek would fail. After the jump the first line may be a fragment.
  if (ok && st.st_size > kTail) ok = ::lseek(fd, -kTail, SEEK_END) >= 0;
  if (ok) {
    text.resize(kTail);
    ssize_t n = ::read(fd, text.data(), text.size());
    ok = n >= 0;
    text.resize(ok ? static_cast<std::size_t>(n) : 0);
  }
  ::close(fd);
  if (!ok) return {};
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at <= text.size()) {
    auto nl = text.find('\n', at);
    std::string_view line =
        base::TrimSpace(std::string_view(text).substr(at, nl == std::string::npos ? std::string::npos : nl - at));
    if (!line.empty())
      lines.push_back(line.size() > 200 ? std::string(line.substr(0, 200)) + "..." : std::string(line));
    if (nl == std::string::npos) break;
    at = nl + 1;
  }
  if (lines.empty()) return " (log: " + logPath.string() + ")";
  std::string joined;
  // Starts at the third line from the end: with five lines i begins at 2 and the last three are
  // joined, oldest first.
  for (std::size_t i = lines.size() > 3 ? lines.size() - 3 : 0; i < lines.size(); ++i) {
    if (!joined.empty()) joined += " | ";
    joined += lines[i];
  }
  return ": " + joined + " (log: " + logPath.string() + ")";
}

// ---- the service ------------------------------------------------------------

std::shared_ptr<Service> Service::NewService(const fs::path& configDir, ServiceOptions options) {
  // The constructor is private, so make_shared can't be used. The shared_ptr is needed for
  // weak_from_this in watchExit.
  return std::shared_ptr<Service>(new Service(configDir, std::move(options)));
}

Service::Service(const fs::path& configDir, ServiceOptions options)
    : pins_(std::move(options.pins)),
      downloads_(std::move(options.downloads)),
      healthTimeout_(options.healthTimeout),
      whisperDir_(configDir / "whisper"),
      binDir_(whisperDir_ / "bin"),
      modelsDir_(whisperDir_ / "models"),
      logsDir_(whisperDir_ / "logs") {
  if (!downloads_.http) downloads_.http = platform::NewHttpClient();
  ops_.launch = defaultLaunch;
  ops_.checkHealth = defaultCheckHealth;
  ops_.verifyBinary = [this](int fd) { return verifyInstalledBinary(fd); };
  ops_.verifyModel = [this](const ModelSize& m) { return verifyInstalledModel(m); };
  ops_.newToken = randomRequestToken;
  ops_.checkListener = [](const ProcessHandle& child, int port) { return ownsLoopbackListener(child.Pid(), port); };
  // The last choice, else an installed model, else "base".
  auto saved = base::readWholeFile(whisperDir_ / kModelFile);
  std::string choice = saved ? std::string(base::TrimSpace(*saved)) : "";
  if (!FindModel(choice)) {
    choice = "base";
    for (const auto& m : Models()) {
      auto st = ModelStatus(m.size);
      if (st && st->installed) {
        choice = m.size;
        break;
      }
    }
  }
  model_ = choice;
}

Service::~Service() { (void)Stop(); }

// The choice is set in memory first, and the file is written after mu_ is released because that
// lock covers no slow work. If the write fails, the choice still holds for this service. A server
// already running keeps its model.
void Service::SetModel(const ModelSize& size) {
  {
    std::lock_guard lock(mu_);
    model_ = size;
  }
  auto saved = base::mkdirAll(whisperDir_, 0700);
  if (saved) saved = base::atomicWriteFile(whisperDir_ / kModelFile, size + "\n", 0600);
  if (!saved) applog::Warn("localtranscription: couldn't remember the chosen model", "err", saved.error());
}

ModelSize Service::Model() const {
  std::lock_guard lock(mu_);
  return model_;
}

bool Service::IsRunning() const {
  std::lock_guard lock(mu_);
  return state_ == State::kRunning;
}

std::string Service::BaseURL() const {
  std::lock_guard lock(mu_);
  return state_ == State::kRunning ? baseURL_ : std::string();
}

namespace {

// A handle without an exit context can't show that it still runs, so it counts as dead and the
// next Start replaces it.
bool alive(const std::shared_ptr<ProcessHandle>& p) {
  if (!p) return false;
  auto exited = p->Exited();
  return exited && !exited->Done();
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

}  // namespace

// Joins a start in progress, hands back the address of a live server, or launches a new one. The
// launch runs with mu_ released; the generation number taken before it tells afterwards whether
// its result may still be published.
Result<std::string> Service::Start(const Context& ctx) {
  std::unique_lock lock(mu_);
  if (state_ == State::kStarting) {
    auto signal = startCh_;
    lock.unlock();
    if (!signal->Wait(ctx)) return *ctx.Err();
    lock.lock();
    if (startErr_) return *startErr_;
    return baseURL_;
  }
  if (state_ == State::kRunning) {
    if (alive(proc_)) return baseURL_;
    applog::Warn("localtranscription: cached whisper-server is no longer verified running; relaunching");
    if (proc_) {
      if (auto k = proc_->Kill(); !k) {
        applog::Error("localtranscription: failed to kill unverified whisper-server before relaunch", "err", k.error());
      }
    }
    proc_.reset();
    closeFd(logFd_);
    baseURL_.clear();
    state_ = State::kStopped;
  }
  state_ = State::kStarting;
  auto signal = std::make_shared<StartSignal>();
  startCh_ = signal;
  // Stop raises the same counter. If this start gets 5 and a stop makes it 6 during the launch,
  // the comparison below fails and the result is discarded.
  const std::uint64_t gen = ++startGen_;
  const ModelSize model = model_;
  lock.unlock();

  auto launched = doStart(ctx, model);

  lock.lock();
  if (startGen_ == gen) {
    if (launched) {
      baseURL_ = launched->baseURL;
      proc_ = launched->proc;
      logFd_ = launched->logFd;
      startErr_.reset();
      state_ = State::kRunning;
      if (proc_->Exited()) watchExit(proc_);
    } else {
      baseURL_.clear();
      startErr_ = launched.error();
      state_ = State::kStopped;
    }
    // Fired only after the fields are set, since a woken waiter reads startErr_ and baseURL_ as
    // soon as it gets mu_.
    signal->Fire();
    lock.unlock();
  } else {
    // A stop or a newer start came in meanwhile: this launch publishes
    // nothing.
    lock.unlock();
    if (launched) {
      (void)launched->proc->Kill();
      closeFd(launched->logFd);
    }
    signal->Fire();
  }
  if (!launched) return launched.error();
  return launched->baseURL;
}

// Clears the state when the child ends on its own. The task holds the service weakly, and the
// handle strongly, so that its address can't be reused by a later one and the comparison with
// proc_ stays reliable.
void Service::watchExit(std::shared_ptr<ProcessHandle> proc) {
  std::weak_ptr<Service> self = weak_from_this();
  spawn([self, proc] {
    auto exited = *proc->Exited();
    while (!exited.Done()) (void)exited.SleepFor(std::chrono::hours(24));
    // If this becomes the last reference, ~Service runs here and Stop locks mu_; s is declared
    // before the guard so that mu_ is released first.
    auto s = self.lock();
    if (!s) return;
    std::lock_guard lock(s->mu_);
    if (s->proc_ != proc) return;  // stopped or relaunched meanwhile
    applog::Warn("localtranscription: whisper-server exited unexpectedly");
    s->proc_.reset();
    closeFd(s->logFd_);
    s->baseURL_.clear();
    s->state_ = State::kStopped;
  });
}

Result<> Service::Stop() {
  std::shared_ptr<ProcessHandle> proc;
  {
    std::lock_guard lock(mu_);
    // Raised even when nothing runs, which is how a launch still inside doStart is voided.
    ++startGen_;
    // With proc_ emptied, watchExit finds a different handle and doesn't report this end as
    // unexpected.
    proc = std::move(proc_);
    if (proc) {
      if (auto k = proc->Kill(); !k) {
        applog::Error("localtranscription: failed to kill whisper-server (already exited?)", "err", k.error());
      }
    }
    closeFd(logFd_);
    baseURL_.clear();
    if (state_ == State::kStarting && startCh_) {
      // Callers waiting on the voided start learn it ended as stopped.
      startErr_ = Error("the local transcription server was stopped while it started");
    }
    // A new Start may launch at once, even while the voided one is still in doStart.
    state_ = State::kStopped;
  }
  return {};  // the handle goes here, outside the lock
}

Result<int> Service::openLogFile() {
  TRY(base::mkdirAll(logsDir_, 0755));
  const fs::path log = LogPath();
  const fs::path old = logsDir_ / "whisper-server.log.1";
  struct stat st {};
  bool existed = ::lstat(log.c_str(), &st) == 0;
  bool renamed = existed && ::rename(log.c_str(), old.c_str()) == 0;
  int fd;
  if (!existed || renamed) {
    fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  } else {
    // The old log couldn't be moved, so it is continued rather than emptied. The mode given to
    // open counts only for a new file, so the fchmod below is what narrows an existing one.
    fd = ::open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  }
  if (fd < 0) return base::pathError("open", log, errno);
  // The log may hold what the server was sent; it is this user's alone.
  ::fchmod(fd, 0600);
  return fd;
}

// Called with mu_ released, and publishes nothing; Start decides whether the result is used. On
// success the process and the log descriptor pass to the caller, on failure both are dealt with
// here.
Result<Service::Launched> Service::doStart(const Context& ctx, const ModelSize& model) {
  if (!IsBinaryInstalled()) return Error("the local transcription server isn't installed yet");
  auto verifyFailed = [](const Error& e) {
    return e.Wrap(
        "the local transcription server failed verification and was not started -- reinstall it from Settings");
  };
  // The program is opened once, without following a link; the descriptor
  // that is hashed is the one that is started.
  int programFd = ::open(BinaryPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (programFd < 0) return verifyFailed(base::pathError("open", BinaryPath(), errno));
  struct ProgramFile {
    int fd;
    ~ProgramFile() { ::close(fd); }
  } program{programFd};
  if (auto v = ops_.verifyBinary(programFd); !v) return verifyFailed(v.error());

  auto state = TRY(ModelStatus(model));
  if (!state.installed) return Errorf("the {} model isn't downloaded yet", Quote(model));
  if (auto v = ops_.verifyModel(model); !v) {
    return v.error().Wrap(
        fmt::format("the {} transcription model failed verification and was not loaded -- re-download it from Settings",
                    Quote(model)));
  }
  auto token = ops_.newToken();
  if (!token) return token.error().Wrap("failed to mint a launch token for whisper-server");
  // Picked after the checks of program and model, so little time passes between releasing the port
  // and the child binding it.
  const int port = TRY(freePort());
  auto logFd = openLogFile();
  if (!logFd) return logFd.error().Wrap("failed to open the whisper-server log file");

  // The token is the first path segment of every route: with token ab, transcription is at
  // /ab/v1/audio/transcriptions, and the base URL given to callers ends at /ab/v1.
  std::vector<std::string> args = {
      "--host",         "127.0.0.1",  "--port",           std::to_string(port),      "--model", state.path.string(),
      "--request-path", "/" + *token, "--inference-path", "/v1/audio/transcriptions"};
  auto proc = ops_.launch(programFd, args, *logFd);
  if (!proc) {
    ::close(*logFd);
    return proc.error().Wrap("failed to start whisper-server");
  }
  const std::string baseURL = fmt::format("http://127.0.0.1:{}/{}/v1", port, *token);
  const std::string healthURL = fmt::format("http://127.0.0.1:{}/{}/", port, *token);

  auto [timed, cancelTimed] = Context::WithTimeout(ctx, healthTimeout_);
  // timed sets the deadline; health can also be cancelled by the exit callback, so a child that
  // dies at once ends the wait without using up the time limit.
  auto [health, cancelHealth] = Context::WithCancel(timed);
  std::atomic<bool> exited{false};
  DoneCallback watch;
  if (auto ex = (*proc)->Exited()) {
    watch = ex->OnDone([&exited, cancel = cancelHealth] {
      exited = true;
      cancel();
    });
  }
  auto healthy = ops_.checkHealth(health, healthURL);
  // The callback writes to the local exited, so it is taken off before this function can return.
  watch = DoneCallback();
  cancelHealth();
  cancelTimed();

  // From the launch on, giving up means killing the child and closing the log; the returns above
  // had no child to end.
  auto fail = [&](Error e) -> Result<Launched> {
    (void)(*proc)->Kill();
    ::close(*logFd);
    return e;
  };
  if (!healthy) {
    std::string hint = startupLogHint(LogPath());
    // An exit cancels the health context, so the health error would only speak of a cancellation;
    // the flag gives the real cause.
    if (exited) return fail(Errorf("whisper-server exited during startup{}", hint));
    return fail(healthy.error().WrapAs(fmt::format(
        "whisper-server did not become healthy on its own launch token{}: {}", hint, healthy.error().Message())));
  }
  // The answer may have come from another program that took the port first;
  // only the child's own socket may receive the audio and the token.
  if (auto own = ops_.checkListener(**proc, port); !own) {
    return fail(own.error().WrapAs(fmt::format(
        "whisper-server's port {} is held by another program, so the local transcription server was not used: {}", port,
        own.error().Message())));
  }
  return Launched{baseURL, *proc, *logFd};
}

}  // namespace zz::localtranscription
