/*
 * Replaces the running Linux binary with the one from a staged gzip tar archive, then starts the
 * new copy. Install runs Preflight, resolves the real path of the executable and hands over to
 * installLinux, which writes a temporary file in the same folder and renames it over the target.
 * Relaunch is a separate, later step: it passes this process id in an environment variable, and
 * the new copy reads it in WaitForPreviousInstance to hold back until the old one has exited. The
 * archive's digest is not checked here, so callers must verify it first, as Service does.
 * CleanupLeftovers removes what interrupted installs left behind.
 */
#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "base/pool.h"
#include "base/text.h"
#include "base/userdirs.h"
#include "internal/updater/updater.h"

extern char** environ;

namespace zz::updater {

namespace {

// This is 512 MiB (512 * 1024 * 1024). It limits both the size stated in the tar header and the
// bytes written.
constexpr std::size_t kBinaryCap = 536870912;
constexpr const char* kBinaryName = "ZarivaZedizedu";

// The result is digits only, which hasDigitSuffix relies on to recognise leftover files. If
// getrandom does not fill the value, the process id is used instead.
std::string randomNumber() {
  unsigned int v = 0;
  if (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) v = static_cast<unsigned>(::getpid());
  return std::to_string(v);
}

Error unavailable(const std::string& reason) { return Error::Because(ErrInAppUpdateUnavailable, reason); }

// Creates a real file instead of reading permission bits, so a read-only mount counts as not
// writable too. O_EXCL keeps an existing file of that name from being opened and then deleted.
bool dirWritable(const fs::path& dir) {
  fs::path probe = dir / (".zedizedu-write-test-" + randomNumber());
  int fd = ::open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  ::close(fd);
  ::unlink(probe.c_str());
  return true;
}

// Starts a program in a session of its own that outlives this process.
Result<> startDetached(const fs::path& program, const std::vector<std::string>& args,
                       const std::vector<std::string>& extraEnv) {
  std::vector<std::string> env;
  for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
  for (const auto& x : extraEnv) env.push_back(x);
  // Both arrays hold pointers into prog, argsCopy and env. Those must be complete before data() is
  // taken, because a growing vector may move its strings.
  std::vector<char*> argv, envp;
  std::string prog = program.string();
  argv.push_back(prog.data());
  std::vector<std::string> argsCopy = args;
  for (auto& a : argsCopy) argv.push_back(a.data());
  argv.push_back(nullptr);
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // Only stdin is redirected; stdout and stderr stay shared with this process.
  posix_spawn_file_actions_addopen(&fa, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, prog.c_str(), &fa, &attr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number itself, so errno is not consulted.
  if (rc != 0) return Errorf("start {}: {}", prog, std::strerror(rc));
  // Reap it should it end while we still run; nobody watches it otherwise.
  base::spawn([pid] {
    int st = 0;
    while (::waitpid(pid, &st, 0) < 0 && errno == EINTR) {
    }
  });
  return {};
}

// Deletes p only if it sits directly in folder. symlink_status does not follow links, so a symlink
// is left alone; a directory goes with its contents. Errors are ignored.
void removeLeftover(const fs::path& folder, const fs::path& p) {
  std::error_code ec;
  if (p.parent_path() != folder) return;
  auto st = fs::symlink_status(p, ec);
  if (ec || !fs::exists(st) || fs::is_symlink(st)) return;
  fs::remove_all(p, ec);
}

// For a target named app this removes .app.new-123, .app.old-7 and .zedizedu-update-5, plus
// app.old and app.new. A name such as .app.new-abc stays, since its suffix is not all digits.
void cleanupInstallDir(const fs::path& target) {
  fs::path dir = target.parent_path();
  std::string name = target.filename().string();
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    bool wildcard = base::HasPrefix(n, ".zedizedu-update-") || base::HasPrefix(n, "." + name + ".old-") ||
                    base::HasPrefix(n, "." + name + ".new-");
    if (wildcard && hasDigitSuffix(n)) removeLeftover(dir, it->path());
  }
  removeLeftover(dir, dir / (name + ".old"));
  removeLeftover(dir, dir / (name + ".new"));
}

}  // namespace

std::shared_ptr<Installer> Installer::NewInstaller() {
  auto in = std::make_shared<Installer>();
  in->TargetOS = "linux";
  in->Executable = [] { return base::ExecutablePath(); };
  in->Start = startDetached;
  in->PID = static_cast<int>(::getpid());
  return in;
}

// Resolves symlinks so that the later rename replaces the real file and not a link to it. If that
// fails, the path is used as given. reason is set only when nothing is returned.
std::optional<fs::path> Installer::target(std::string& reason) {
  auto exe = Executable ? Executable() : base::ExecutablePath();
  if (!exe || exe->empty()) {
    reason = kReasonNoTarget;
    return std::nullopt;
  }
  std::error_code ec;
  fs::path p = fs::canonical(*exe, ec);
  if (ec) p = *exe;
  if (TargetOS == "linux" || TargetOS == "windows") return p;
  reason = kReasonUnavailable;  // the macOS bundle swap is not built here
  return std::nullopt;
}

// The reason is empty exactly when the answer is true. Versions that do not parse do not count as
// a major upgrade and so do not block here.
std::pair<bool, std::string> Installer::Preflight(std::string_view running, std::string_view latest) {
  if (IsMajorUpgrade(running, latest)) return {false, kReasonMajor};
  std::string reason;
  auto t = target(reason);
  if (!t) return {false, reason};
  if (!dirWritable(t->parent_path())) return {false, kReasonNotWritable};
  return {true, ""};
}

Result<fs::path> Installer::Install(const Context& ctx, const fs::path& staged, std::string_view running,
                                    std::string_view latest) {
  auto [ok, reason] = Preflight(running, latest);
  if (!ok) return unavailable(reason);
  std::string r;
  auto t = target(r);
  if (!t) return unavailable(r);
  // Preflight can also succeed for windows, so this check is what limits the swap to linux.
  if (TargetOS != "linux") return unavailable(kReasonUnavailable);
  TRY(installLinux(ctx, staged, *t));
  return *t;
}

// Until the final rename succeeds, the current binary is untouched, whichever step fails.
Result<> Installer::installLinux(const Context& ctx, const fs::path& staged, const fs::path& target) {
  struct archive* a = archive_read_new();
  archive_read_support_filter_gzip(a);
  archive_read_support_format_tar(a);
  struct Closer {
    struct archive* a;
    ~Closer() { archive_read_free(a); }
  } closer{a};
  if (archive_read_open_filename(a, staged.c_str(), 1 << 16) != ARCHIVE_OK) {
    return Errorf("opening update archive: {}", archive_error_string(a) ? archive_error_string(a) : "unknown error");
  }
  struct archive_entry* e = nullptr;
  for (;;) {
    // Cancellation is noticed between archive entries only, not during the copy below.
    TRY(ctx.Check());
    int rc = archive_read_next_header(a, &e);
    if (rc == ARCHIVE_EOF) {
      return Error(ErrInvalidManifest).WrapAs("invalid release manifest: no app binary in update archive");
    }
    if (rc != ARCHIVE_OK && rc != ARCHIVE_WARN) {
      return Errorf("reading update archive: {}", archive_error_string(a) ? archive_error_string(a) : "unknown error");
    }
    std::string name = archive_entry_pathname(e) ? archive_entry_pathname(e) : "";
    // Archives packed from the current folder store names as ./name. A binary inside a subfolder
    // does not match.
    if (base::HasPrefix(name, "./")) name = name.substr(2);
    if (name == kBinaryName && archive_entry_filetype(e) == AE_IFREG) break;
  }
  la_int64_t size = archive_entry_size(e);
  // Testing for less than 1 first keeps a negative size from becoming a huge unsigned number in
  // the cast.
  if (size < 1 || static_cast<std::size_t>(size) > kBinaryCap) {
    return Error(ErrInvalidManifest).WrapAs(fmt::format("invalid release manifest: app binary size {}", size));
  }
  struct stat cur {};
  if (::stat(target.c_str(), &cur) != 0) return Errorf("reading current binary: {}", std::strerror(errno));
  // The same folder means the same filesystem, which rename needs to replace the target in one
  // step. The name fits the pattern cleanupInstallDir looks for.
  fs::path tmp = target.parent_path() / ("." + target.filename().string() + ".new-" + randomNumber());
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0700);
  if (fd < 0) return Errorf("creating update file: {}", std::strerror(errno));
  auto drop = [&] { ::unlink(tmp.c_str()); };
  std::size_t total = 0;
  char buf[1 << 16];
  for (;;) {
    la_ssize_t n = archive_read_data(a, buf, sizeof buf);
    if (n == 0) break;
    if (n < 0) {
      ::close(fd);
      drop();
      return Errorf("writing update: {}", archive_error_string(a) ? archive_error_string(a) : "read failed");
    }
    // total never exceeds the cap, so this subtraction cannot wrap.
    std::size_t len = std::min(static_cast<std::size_t>(n), kBinaryCap - total);
    for (std::size_t off = 0; off < len;) {
      ssize_t w = ::write(fd, buf + off, len - off);
      if (w < 0) {
        if (errno == EINTR) continue;
        // close and unlink may overwrite errno, so it is saved first.
        int err = errno;
        ::close(fd);
        drop();
        return Errorf("writing update: {}", std::strerror(err));
      }
      off += static_cast<std::size_t>(w);
    }
    total += len;
    if (total >= kBinaryCap) break;
  }
  // The data must reach the disk before the rename, or a crash could leave the target name on an
  // incomplete file.
  if (::fsync(fd) != 0 || ::close(fd) != 0) {
    drop();
    return Errorf("writing update: {}", std::strerror(errno));
  }
  // Carries over the old binary's mode and adds owner execute: 0755 stays 0755, 0644 becomes 0744.
  if (::chmod(tmp.c_str(), (cur.st_mode & 07777) | S_IXUSR) != 0) {
    int err = errno;
    drop();
    return Errorf("marking update executable: {}", std::strerror(err));
  }
  if (::rename(tmp.c_str(), target.c_str()) != 0) {
    int err = errno;
    drop();
    return Errorf("installing update: {}", std::strerror(err));
  }
  return {};
}

// Returns once the new copy is started. The caller should exit soon after, since the copy waits 20
// seconds at most.
Result<> Installer::Relaunch(const fs::path& target) {
  if (TargetOS != "linux") return unavailable(kReasonUnavailable);
  // The new copy waits for this process itself (through a pidfd, which
  // cannot be fooled by a reused process id) before it starts.
  auto start = Start ? Start : startDetached;
  return start(target, {}, {"ZEDIZEDU_UPDATE_WAIT_PID=" + std::to_string(PID)});
}

void Installer::CleanupLeftovers(const fs::path& cacheDir, std::string_view running) {
  std::string reason;
  if (auto t = target(reason)) cleanupInstallDir(*t);
  cleanupUpdateCache(cacheDir, running);
}

void waitForExit(int pid, std::chrono::milliseconds limit) {
  // A pidfd becomes readable when its process exits, so poll can wait on a process that is not a
  // child.
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return;  // already gone
  struct pollfd p {
    fd, POLLIN, 0
  };
  auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // The remaining time is worked out anew on each pass, so interrupting signals do not lengthen
    // the wait.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc > 0 || (rc < 0 && errno != EINTR)) break;
  }
  ::close(fd);
}

void WaitForPreviousInstance() {
  const char* raw = std::getenv("ZEDIZEDU_UPDATE_WAIT_PID");
  if (!raw) return;
  // Copied before the variable is unset, as raw points into the environment. Unsetting keeps
  // programs started later from inheriting an outdated id.
  std::string v(base::TrimSpace(raw));
  ::unsetenv("ZEDIZEDU_UPDATE_WAIT_PID");
  // Nine digits at most keeps atoi within int: 999999999 is below 2147483647.
  if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos || v.size() > 9) return;
  int pid = std::atoi(v.c_str());
  // Waiting for our own id could only end by running out the limit.
  if (pid <= 0 || pid == ::getpid()) return;
  waitForExit(pid, std::chrono::seconds(20));
}

}  // namespace zz::updater
