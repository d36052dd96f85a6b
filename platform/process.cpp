#include "platform/process.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "base/text.h"

extern char** environ;

namespace zz::platform {

namespace {

// The argument and environment vectors exec takes, made before a fork (the
// child may only make async-signal-safe calls). The pointers point into the
// strings held here, so it is neither copied nor moved.
struct ExecVectors {
  std::vector<std::string> argStore, envStore;
  std::vector<char*> argv, envp;
  char** envArg = environ;

  ExecVectors(const std::string& argv0, const std::vector<std::string>& args,
              const std::optional<std::vector<std::string>>& env)
      : argStore{argv0} {
    argStore.insert(argStore.end(), args.begin(), args.end());
    for (auto& a : argStore) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (env) {
      envStore = *env;
      for (auto& e : envStore) envp.push_back(e.data());
      envp.push_back(nullptr);
      envArg = envp.data();
    }
  }
  ExecVectors(const ExecVectors&) = delete;
  ExecVectors& operator=(const ExecVectors&) = delete;
};

// (parent pid, start time) of a process from /proc, or nullopt when gone.
struct ProcInfo {
  int ppid;
  unsigned long long start;
};

std::optional<ProcInfo> procInfo(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string s;
  if (!std::getline(in, s)) return std::nullopt;
  auto close = s.rfind(')');
  if (close == std::string::npos) return std::nullopt;
  std::istringstream rest(s.substr(close + 2));
  std::string state;
  ProcInfo info{};
  rest >> state >> info.ppid;
  std::string skip;
  for (int i = 0; i < 17; ++i) rest >> skip;  // fields 6..22: start time is field 22
  rest >> info.start;
  return info;
}

// Every live descendant of root (transitively), with its start time so that
// a reused id is never mistaken for it.
void collectDescendants(int root, std::map<int, unsigned long long>& seen) {
  std::map<int, std::vector<int>> children;
  DIR* d = ::opendir("/proc");
  if (!d) return;
  while (auto* e = ::readdir(d)) {
    int pid = std::atoi(e->d_name);
    if (pid <= 0) continue;
    if (auto info = procInfo(pid)) children[info->ppid].push_back(pid);
  }
  ::closedir(d);
  std::vector<int> stack{root};
  while (!stack.empty()) {
    int p = stack.back();
    stack.pop_back();
    for (int c : children[p]) {
      if (auto info = procInfo(c)) {
        seen[c] = info->start;
        stack.push_back(c);
      }
    }
  }
}

void killTracked(const std::map<int, unsigned long long>& seen) {
  // Stop first so nothing forks while we go, then kill.
  for (int sig : {SIGSTOP, SIGKILL}) {
    for (const auto& [pid, start] : seen) {
      auto info = procInfo(pid);
      if (info && info->start == start) ::kill(pid, sig);
    }
  }
}

// The supervisor: a forked child of this process that starts the program
// and stays its ancestor. It is a child subreaper, so a descendant that
// leaves the program's group or session (setsid, double forks) is
// re-parented to it when its own parent ends, and it ends the run only once
// it has killed and reaped every one. Between fork and _exit it runs in a
// copy of a threaded process: only async-signal-safe calls.
namespace supervisor {

// Records on the status pipe: the program's wait status, or the errno of a
// failed start.
struct Record {
  int kind;  // 'S' wait status, 'E' start error
  int value;
};

volatile sig_atomic_t stopRequested = 0;
volatile pid_t program = 0;

// SIGTERM (from the runner, or when the runner's thread is gone): the run
// ends, starting with the program.
void onStop(int) {
  stopRequested = 1;
  if (program > 0) ::kill(program, SIGKILL);
}

struct Dirent64 {
  ino64_t ino;
  off64_t off;
  unsigned short reclen;
  unsigned char type;
  char name[1];  // NUL-terminated, as long as reclen allows
};

// The parent id in /proc/<pid>/stat, or -1.
pid_t parentOf(int procDir, const char* pid) {
  char rel[64];
  std::size_t n = 0;
  while (pid[n] && n < 40) {
    rel[n] = pid[n];
    ++n;
  }
  for (const char* t = "/stat"; *t; ++t) rel[n++] = *t;
  rel[n] = 0;
  int fd = ::openat(procDir, rel, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  char buf[1024];
  ssize_t got = ::read(fd, buf, sizeof buf - 1);
  ::close(fd);
  if (got <= 0) return -1;
  const char* close = nullptr;
  for (ssize_t i = 0; i < got; ++i) {
    if (buf[i] == ')') close = buf + i;
  }
  // ") S ppid"
  if (!close || close + 4 >= buf + got) return -1;
  const char* p = close + 4;
  pid_t ppid = 0;
  while (p < buf + got && *p >= '0' && *p <= '9') ppid = ppid * 10 + (*p++ - '0');
  return ppid;
}

// SIGKILL to every child of this process.
void killChildren(pid_t self) {
  int dir = ::open("/proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  alignas(8) char buf[8192];
  for (;;) {
    long got = ::syscall(SYS_getdents64, dir, buf, sizeof buf);
    if (got <= 0) break;
    for (long off = 0; off < got;) {
      const auto* d = reinterpret_cast<const Dirent64*>(buf + off);
      const char* name = buf + off + offsetof(Dirent64, name);
      off += d->reclen;
      if (name[0] < '1' || name[0] > '9') continue;
      if (parentOf(dir, name) != self) continue;
      pid_t pid = 0;
      for (const char* c = name; *c >= '0' && *c <= '9'; ++c) pid = pid * 10 + (*c - '0');
      ::kill(pid, SIGKILL);
    }
  }
  ::close(dir);
}

int lift(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 10); }

// errFd < 0 sends standard error to outFd.
[[noreturn]] void run(pid_t runner, const char* path, char* const argv[], char* const envp[], const char* dir, int inFd,
                      int outFd, int errFd, int statusFd) {
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int sig = 1; sig < NSIG; ++sig) ::sigaction(sig, &dfl, nullptr);
  sigset_t none;
  sigemptyset(&none);
  // The handler first, then the mask opened: a stop sent at once is kept.
  struct sigaction stop {};
  stop.sa_handler = onStop;
  ::sigaction(SIGTERM, &stop, nullptr);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  ::prctl(PR_SET_PDEATHSIG, SIGTERM);
  if (::getppid() != runner) stopRequested = 1;
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  ::setpgid(0, 0);
  // Standard input, output and error for the program, the status pipe at 3,
  // and nothing else of the runner's process.
  inFd = lift(inFd);
  outFd = lift(outFd);
  errFd = errFd >= 0 ? lift(errFd) : outFd;
  statusFd = lift(statusFd);
  ::dup2(inFd, 0);
  ::dup2(outFd, 1);
  ::dup2(errFd, 2);
  ::dup2(statusFd, 3);
  ::fcntl(3, F_SETFD, FD_CLOEXEC);
  ::syscall(SYS_close_range, 4u, ~0u, 0u);
  const pid_t self = ::getpid();
  pid_t child = stopRequested ? -1 : ::fork();
  if (child == 0) {
    ::sigaction(SIGTERM, &dfl, nullptr);
    int err = 0;
    if (dir && ::chdir(dir) != 0) err = errno;
    if (!err) {
      ::execve(path, argv, envp);
      err = errno;
    }
    Record r{'E', err};
    (void)!::write(3, &r, sizeof r);
    ::_exit(127);
  }
  program = child;
  if (stopRequested && child > 0) ::kill(child, SIGKILL);
  ::close(0);
  ::close(1);
  ::close(2);
  if (child < 0 && !stopRequested) {
    Record r{'E', errno};
    (void)!::write(3, &r, sizeof r);
    ::_exit(127);
  }
  // Reap orphans as they end while the program runs; once it has ended (or
  // the run is stopped), kill every child left, over and over, as the
  // killed ones' own children come back to us, until none is left.
  int programStatus = 0;
  bool programDone = child < 0;
  for (;;) {
    if (programDone) killChildren(self);
    int st = 0;
    pid_t r = ::waitpid(-1, &st, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      break;  // ECHILD: nothing left
    }
    if (r == child) {
      programStatus = st;
      programDone = true;
    }
  }
  if (child > 0) {
    Record r{'S', programStatus};
    (void)!::write(3, &r, sizeof r);
  }
  ::_exit(0);
}

}  // namespace supervisor

bool executable(const std::string& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

class PosixRunner final : public ProcessRunner {
 public:
  Result<ProcessResult> Run(const Context& ctx, const ProcessSpec& spec) override {
    std::string path = LookPath(spec.program);
    if (path.empty()) return Errorf("exec: {}: executable file not found in $PATH", Quote(spec.program));
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0) return Errorf("pipe: {}", std::strerror(errno));
    if (::pipe2(in, O_CLOEXEC) != 0) {
      ::close(out[0]);
      ::close(out[1]);
      return Errorf("pipe: {}", std::strerror(errno));
    }
    int status[2];
    if (::pipe2(status, O_CLOEXEC) != 0) {
      for (int fd : {in[0], in[1], out[0], out[1]}) ::close(fd);
      return Errorf("pipe: {}", std::strerror(errno));
    }
    int err[2] = {-1, -1};
    if (spec.separateErrors && ::pipe2(err, O_CLOEXEC) != 0) {
      for (int fd : {in[0], in[1], out[0], out[1], status[0], status[1]}) ::close(fd);
      return Errorf("pipe: {}", std::strerror(errno));
    }

    const ExecVectors ev(spec.program, spec.args, spec.env);
    const std::string dir = spec.dir.string();
    const pid_t runner = ::getpid();
    pid_t pid = ::fork();
    if (pid == 0) {
      supervisor::run(runner, path.c_str(), ev.argv.data(), ev.envArg, dir.empty() ? nullptr : dir.c_str(), in[0],
                      out[1], err[1], status[1]);
    }
    int forkErr = errno;
    ::close(in[0]);
    ::close(out[1]);
    if (err[1] >= 0) ::close(err[1]);
    ::close(status[1]);
    if (pid < 0) {
      ::close(in[1]);
      ::close(out[0]);
      if (err[0] >= 0) ::close(err[0]);
      ::close(status[0]);
      return Errorf("fork/exec {}: {}", path, std::strerror(forkErr));
    }

    ProcessResult res;
    std::map<int, unsigned long long> tree;  // every descendant seen while running
    std::size_t inputOff = 0;
    int inFd = in[1];
    if (spec.input.empty()) {
      ::close(inFd);
      inFd = -1;
    } else {
      ::fcntl(inFd, F_SETFL, O_NONBLOCK);
    }
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    // The pipes read, standard output first; each keeps at most outputCap.
    struct Stream {
      int fd;
      std::string* text;
      bool* truncated;
      bool open;
    };
    Stream streams[2] = {{out[0], &res.output, &res.truncated, true},
                         {err[0], &res.errorOutput, &res.errorTruncated, err[0] >= 0}};
    auto anyOpen = [&] { return streams[0].open || streams[1].open; };
    bool exited = false;
    std::chrono::steady_clock::time_point exitedAt;
    auto lastScan = std::chrono::steady_clock::now() - std::chrono::seconds(1);
    char buf[1 << 16];
    for (;;) {
      if (ctx.Done()) {
        collectDescendants(pid, tree);
        res.killed = true;
        ::kill(pid, SIGTERM);  // the supervisor kills and reaps the tree
        break;
      }
      auto now = std::chrono::steady_clock::now();
      if (!exited && now - lastScan >= std::chrono::milliseconds(100)) {
        collectDescendants(pid, tree);
        lastScan = now;
      }
      // Once the child is gone, output still buffered is read for a moment;
      // a descendant holding the pipe open does not keep us waiting.
      if (exited && (!anyOpen() || now - exitedAt > std::chrono::milliseconds(200))) break;
      struct pollfd fds[4];
      int n = 0;
      int streamIdx[2] = {-1, -1};
      int inIdx = -1, pidIdx = -1;
      for (int k = 0; k < 2; ++k) {
        if (!streams[k].open) continue;
        fds[n] = {streams[k].fd, POLLIN, 0};
        streamIdx[k] = n++;
      }
      if (inFd >= 0) {
        fds[n] = {inFd, POLLOUT, 0};
        inIdx = n++;
      }
      if (!exited && pidfd >= 0) {
        fds[n] = {pidfd, POLLIN, 0};
        pidIdx = n++;
      }
      if (n == 0) {
        if (pidfd < 0) break;  // no pidfd: the closed pipe is our only signal
        ::usleep(20000);
        continue;
      }
      int pr = ::poll(fds, static_cast<nfds_t>(n), 50);
      if (pr < 0 && errno != EINTR) break;
      bool closedWithoutPidfd = false;
      for (int k = 0; k < 2; ++k) {
        Stream& st = streams[k];
        if (streamIdx[k] < 0 || !(fds[streamIdx[k]].revents & (POLLIN | POLLHUP | POLLERR))) continue;
        ssize_t r = ::read(st.fd, buf, sizeof buf);
        if (r > 0) {
          std::size_t len = static_cast<std::size_t>(r);
          if (spec.outputCap && st.text->size() + len > spec.outputCap) {
            st.text->append(buf, spec.outputCap - st.text->size());
            *st.truncated = true;
          } else {
            st.text->append(buf, len);
          }
        } else if (r == 0 || (errno != EINTR && errno != EAGAIN)) {
          st.open = false;
          if (pidfd < 0 && !anyOpen()) closedWithoutPidfd = true;
        }
      }
      if (closedWithoutPidfd) break;
      if (inIdx >= 0 && (fds[inIdx].revents & (POLLOUT | POLLERR | POLLHUP))) {
        ssize_t w = ::write(inFd, spec.input.data() + inputOff, spec.input.size() - inputOff);
        if (w > 0) inputOff += static_cast<std::size_t>(w);
        if (w < 0 && errno != EAGAIN && errno != EINTR) inputOff = spec.input.size();
        if (inputOff >= spec.input.size()) {
          ::close(inFd);
          inFd = -1;
        }
      }
      if (pidIdx >= 0 && (fds[pidIdx].revents & POLLIN)) {
        exited = true;
        exitedAt = std::chrono::steady_clock::now();
        collectDescendants(pid, tree);
      }
    }
    if (inFd >= 0) ::close(inFd);
    ::close(out[0]);
    if (err[0] >= 0) ::close(err[0]);
    // The supervisor has killed the tree or is doing so; what was seen of it
    // is killed too, in case the supervisor itself was killed from outside.
    killTracked(tree);
    int supStatus = 0;
    while (::waitpid(pid, &supStatus, 0) < 0 && errno == EINTR) {
    }
    if (pidfd >= 0) ::close(pidfd);
    supervisor::Record rec{};
    std::optional<int> programStatus;
    while (::read(status[0], &rec, sizeof rec) == static_cast<ssize_t>(sizeof rec)) {
      if (rec.kind == 'E') {
        ::close(status[0]);
        return Errorf("fork/exec {}: {}", path, std::strerror(rec.value));
      }
      if (rec.kind == 'S') programStatus = rec.value;
    }
    ::close(status[0]);
    const int st = programStatus.value_or(supStatus);
    if (WIFEXITED(st)) {
      res.exitCode = WEXITSTATUS(st);
    } else if (WIFSIGNALED(st)) {
      res.signal = WTERMSIG(st);
    }
    return res;
  }
};

}  // namespace

Result<> StartDetached(const ProcessSpec& spec) {
  std::string path = LookPath(spec.program);
  if (path.empty()) return Errorf("exec: {}: executable file not found in $PATH", Quote(spec.program));
  const ExecVectors ev(spec.program, spec.args, spec.env);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  for (int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", fd == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, path.c_str(), &fa, &attr, ev.argv.data(), ev.envArg);
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return Errorf("fork/exec {}: {}", path, std::strerror(rc));
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return {};
}

bool privateVariable(std::string_view name) {
  if (base::HasPrefix(name, "ZARIVA_") || base::HasPrefix(name, "ZEDIZEDU_")) return true;
  return name == "GOOGLE_OAUTH_CLIENT_SECRET" || name == "GOOGLE_HEALTH_OAUTH_CLIENT_SECRET" ||
         name == "ICLOUD_CLOUDKIT_API_TOKEN";
}

std::vector<std::string> publicEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) {
    std::string_view kv(*e);
    if (!privateVariable(kv.substr(0, kv.find('=')))) env.emplace_back(kv);
  }
  return env;
}

std::string LookPath(const std::string& name) {
  if (name.empty()) return {};
  if (name.find('/') != std::string::npos) return executable(name) ? name : std::string();
  const char* path = std::getenv("PATH");
  std::string_view rest = path ? path : "/usr/local/bin:/usr/bin:/bin";
  while (true) {
    auto c = rest.find(':');
    std::string dir(rest.substr(0, c));
    if (!dir.empty() && dir[0] == '/') {
      std::string cand = dir + "/" + name;
      if (executable(cand)) return cand;
    }
    if (c == std::string_view::npos) break;
    rest.remove_prefix(c + 1);
  }
  return {};
}

std::shared_ptr<ProcessRunner> NewProcessRunner() { return std::make_shared<PosixRunner>(); }

}  // namespace zz::platform

namespace zz::platform {

namespace {

int pidfdOpen(int pid) { return static_cast<int>(::syscall(SYS_pidfd_open, pid, 0)); }

int pidfdSendSignal(int pidfd, int sig) {
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, sig, nullptr, 0));
}

}  // namespace

Result<std::shared_ptr<HeldProcess>> HeldProcess::Start(const HeldProcessSpec& spec) {
  if (spec.programFd < 0) return Error("start process: no program file");
  // Everything the child needs is made before the fork: after it, the child
  // may only make async-signal-safe calls.
  const ExecVectors ev(spec.argv0, spec.args, spec.env);
  int report[2];
  if (::pipe2(report, O_CLOEXEC) != 0) return Errorf("pipe: {}", std::strerror(errno));
  sigset_t all, old;
  sigfillset(&all);
  // Blocked across the fork so no handler of ours runs in the child.
  ::pthread_sigmask(SIG_SETMASK, &all, &old);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(report[0]);
    int devnull = ::open("/dev/null", O_RDWR);
    int out = spec.outputFd >= 0 ? spec.outputFd : devnull;
    if (devnull >= 0) ::dup2(devnull, STDIN_FILENO);
    if (out >= 0) {
      ::dup2(out, STDOUT_FILENO);
      ::dup2(out, STDERR_FILENO);
    }
    ::setpgid(0, 0);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int s = 1; s < NSIG; ++s) ::sigaction(s, &dfl, nullptr);
    // Descriptors another thread opened without close-on-exec stay ours.
    ::syscall(SYS_close_range, 3U, ~0U, 4U /* CLOSE_RANGE_CLOEXEC */);
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::syscall(SYS_execveat, spec.programFd, "", ev.argv.data(), ev.envArg, AT_EMPTY_PATH);
    int e = errno;
    [[maybe_unused]] auto w = ::write(report[1], &e, sizeof e);
    ::_exit(127);
  }
  int forkErr = errno;
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::close(report[1]);
  if (pid < 0) {
    ::close(report[0]);
    return Errorf("fork: {}", std::strerror(forkErr));
  }
  int childErr = 0;
  ssize_t r;
  do {
    r = ::read(report[0], &childErr, sizeof childErr);
  } while (r < 0 && errno == EINTR);
  ::close(report[0]);
  if (r > 0) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Errorf("exec {}: {}", spec.argv0, std::strerror(childErr));
  }
  // The child is not reaped before waitForExit, so its id cannot be reused
  // and the pidfd names it.
  int pidfd = pidfdOpen(pid);
  if (pidfd < 0) {
    int e = errno;
    ::kill(pid, SIGKILL);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return Errorf("pidfd_open: {}", std::strerror(e));
  }
  std::shared_ptr<HeldProcess> p(new HeldProcess(pid, pidfd));
  p->waiter_ = std::thread([raw = p.get()] { raw->waitForExit(); });
  return p;
}

HeldProcess::HeldProcess(int pid, int pidfd) : pid_(pid), pidfd_(pidfd), exited_(Context::Background()) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  exited_ = ctx;
  markExited_ = cancel;
}

void HeldProcess::waitForExit() {
  struct pollfd pfd {
    pidfd_, POLLIN, 0
  };
  while (::poll(&pfd, 1, -1) < 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(mu_);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    if (WIFEXITED(status)) exitCode_ = WEXITSTATUS(status);
    if (WIFSIGNALED(status)) signal_ = WTERMSIG(status);
  }
  markExited_();
}

Result<> HeldProcess::Kill() {
  std::lock_guard lock(mu_);
  if (reaped_) return {};
  ::kill(-pid_, SIGKILL);
  if (pidfdSendSignal(pidfd_, SIGKILL) != 0 && errno != ESRCH) {
    return Errorf("kill {}: {}", pid_, std::strerror(errno));
  }
  return {};
}

int HeldProcess::ExitCode() const {
  std::lock_guard lock(mu_);
  return exitCode_;
}

int HeldProcess::TermSignal() const {
  std::lock_guard lock(mu_);
  return signal_;
}

HeldProcess::~HeldProcess() {
  (void)Kill();
  // The last owner may be a callback running on the waiter itself.
  if (waiter_.joinable()) {
    if (waiter_.get_id() == std::this_thread::get_id()) {
      waiter_.detach();
    } else {
      waiter_.join();
    }
  }
  ::close(pidfd_);
}

}  // namespace zz::platform
