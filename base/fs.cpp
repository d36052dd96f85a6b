#include "base/fs.h"
#include "base/fs_sync.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

#include <fmt/format.h>

namespace zz::base {

namespace {

std::string randomDigits() {
  unsigned long long v = 0;
  if (::getrandom(&v, sizeof v, 0) != static_cast<ssize_t>(sizeof v)) {
    v = static_cast<unsigned long long>(::getpid()) * 2654435761ULL ^ static_cast<unsigned long long>(::time(nullptr));
  }
  return std::to_string(v % 10000000000ULL);
}

}  // namespace

Error pathError(std::string_view op, const fs::path& path, int code) {
  return Errorf("{} {}: {}", op, path.string(), std::strerror(code)).WithDetail(SysErrno{code});
}

bool isNotExist(const Error& e) {
  const SysErrno* s = e.As<SysErrno>();
  return s != nullptr && s->code == ENOENT;
}

bool writeAll(int fd, std::string_view s) {
  while (!s.empty()) {
    ssize_t n = ::write(fd, s.data(), s.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    s.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

Result<std::string> readWholeFd(int fd, const fs::path& shown, std::size_t cap) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return pathError("stat", shown, errno);
  if (!S_ISREG(st.st_mode)) {
    return Error(ErrNotRegularFile).WrapAs(fmt::format("read {}: {}", shown.string(), ErrNotRegularFile.text));
  }
  auto tooLarge = [&] {
    return Error(ErrFileTooLarge).WrapAs(fmt::format("read {}: file is larger than {} bytes", shown.string(), cap));
  };
  if (static_cast<std::uint64_t>(st.st_size) > cap) return tooLarge();
  std::string out;
  // Room for 64 bytes past the end, so a parser that reads ahead of the
  // text (the strict JSON reader) takes it as it is, without a copy.
  if (st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size) + 64);
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("read", shown, errno);
    }
    if (n == 0) break;
    // A file that grows while it is read is cut off at the cap, not read on.
    if (out.size() + static_cast<std::size_t>(n) > cap) return tooLarge();
    out.append(buf, static_cast<std::size_t>(n));
  }
  return out;
}

Result<std::string> readWholeFile(const fs::path& path, std::size_t cap) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) return pathError("open", path, errno);
  return readWholeFd(fd.get(), path, cap);
}

Result<> mkdirAll(const fs::path& dir, unsigned mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", dir, ENOTDIR);
  }
  fs::path parent = dir.parent_path();
  if (!parent.empty() && parent != dir) TRY(mkdirAll(parent, mode));
  if (::mkdir(dir.c_str(), mode) != 0) {
    int e = errno;
    // Another writer may have made it meanwhile.
    if (e == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", dir, e);
  }
  return {};
}

Result<> EnsurePrivateDir(const fs::path& dir, unsigned mode) {
  std::error_code ec;
  auto parent = dir.parent_path();
  if (!parent.empty() && !fs::exists(parent, ec)) {
    fs::create_directories(parent, ec);
    if (ec) return Error("create " + parent.string() + ": " + ec.message());
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) {
    return Error("create " + dir.string() + ": " + std::strerror(errno));
  }
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0) return Error("stat " + dir.string() + ": " + std::strerror(errno));
  if (!S_ISDIR(st.st_mode)) return Error(dir.string() + " is not a folder");
  if (st.st_uid != ::geteuid()) return Error(dir.string() + " belongs to another user");
  if ((st.st_mode & 0777) != mode && ::chmod(dir.c_str(), mode) != 0) {
    return Error("chmod " + dir.string() + ": " + std::strerror(errno));
  }
  return {};
}

Result<AtomicFileWriter> AtomicFileWriter::Create(const fs::path& target) {
  fs::path dir = target.parent_path();
  auto opened = Dir::Open(dir.empty() ? fs::path(".") : dir);
  if (!opened) {
    const SysErrno* e = opened.error().As<SysErrno>();
    const int code = e ? e->code : EIO;
    const std::string cause = std::strerror(code);
    return Error(cause)
        .WrapAs(fmt::format("failed to create temp file for {}: {}", target.string(), cause))
        .WithDetail(SysErrno{code});
  }
  auto w = TRY(Create(*opened, target.filename().string()));
  w.target_ = target;
  return w;
}

Result<AtomicFileWriter> AtomicFileWriter::Create(const Dir& dir, std::string_view name) {
  AtomicFileWriter w;
  w.target_ = dir.shown() / std::string(name);
  w.name_ = std::string(name);
  w.dir_ = UniqueFd(::fcntl(dir.fd(), F_DUPFD_CLOEXEC, 0));
  int e = errno;
  if (w.dir_) {
    for (int attempt = 0; attempt < 100 && w.fd_ < 0; ++attempt) {
      w.tmp_ = ".tmp-" + randomDigits();
      // Exclusive and not through a link, whoever else can write the folder.
      w.fd_ = ::openat(w.dir_.get(), w.tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      e = errno;
      if (w.fd_ < 0 && e != EEXIST) break;
    }
  }
  if (w.fd_ < 0) {
    w.tmp_.clear();
    return Error(std::strerror(e))
        .WrapAs(fmt::format("failed to create temp file for {}: {}", w.target_.string(), std::strerror(e)))
        .WithDetail(SysErrno{e});
  }
  return w;
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& o) noexcept
    : target_(std::move(o.target_)),
      dir_(std::move(o.dir_)),
      name_(std::move(o.name_)),
      tmp_(std::move(o.tmp_)),
      fd_(o.fd_) {
  o.fd_ = -1;
  o.tmp_.clear();
}

AtomicFileWriter::~AtomicFileWriter() { abandon(); }

void AtomicFileWriter::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!tmp_.empty() && dir_) ::unlinkat(dir_.get(), tmp_.c_str(), 0);
  tmp_.clear();
}

Error AtomicFileWriter::fail(const char* what, int e) {
  abandon();
  return Error(std::strerror(e))
      .WrapAs(fmt::format("{} {}: {}", what, target_.string(), std::strerror(e)))
      .WithDetail(SysErrno{e});
}

Result<> AtomicFileWriter::Write(std::string_view bytes) {
  if (fd_ < 0) return fail("failed to write temp file for", EBADF);
  if (!writeAll(fd_, bytes)) return fail("failed to write temp file for", errno);
  return {};
}

namespace {

std::atomic<FolderSyncFunc> folderSync{&::fsync};

// Flushes the folder's entries; false with errno set when that failed on a
// file system that can flush folders.
bool syncFolder(int fd) {
  if (folderSync.load()(fd) == 0) return true;
  return errno == EINVAL || errno == ENOTSUP;
}

}  // namespace

FolderSyncFunc setFolderSyncForTest(FolderSyncFunc fn) { return folderSync.exchange(fn); }

Result<> AtomicFileWriter::Commit(unsigned mode, bool flush) {
  TRY(Prepare(mode, flush));
  return rename(flush, 0);
}

Result<> AtomicFileWriter::CommitNoReplace(unsigned mode, bool flush) {
  TRY(Prepare(mode, flush));
  return rename(flush, RENAME_NOREPLACE);
}

Result<> AtomicFileWriter::Prepare(unsigned mode, bool flush) {
  if (fd_ < 0) return fail("failed to finalize temp file for", EBADF);
  if (flush && ::fsync(fd_) != 0) return fail("failed to write temp file for", errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail("failed to finalize temp file for", errno);
  if (::fchmodat(dir_.get(), tmp_.c_str(), mode, 0) != 0)
    return fail("failed to set permissions on temp file for", errno);
  return {};
}

Result<> AtomicFileWriter::Rename(bool flush) { return rename(flush, 0); }

Result<> AtomicFileWriter::ExchangeIf(const std::function<Result<bool>(int fd)>& displacedWasExpected, bool flush) {
  if (fd_ >= 0 || tmp_.empty()) return fail("failed to finalize temp file for", EBADF);
  struct stat ours {};
  if (::fstatat(dir_.get(), tmp_.c_str(), &ours, AT_SYMLINK_NOFOLLOW) != 0) {
    return fail("failed to finalize temp file for", errno);
  }
  if (::renameat2(dir_.get(), tmp_.c_str(), dir_.get(), name_.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno == ENOENT) {
      abandon();
      return ErrFileChanged;
    }
    return fail("failed to atomically replace", errno);
  }
  // The temporary name now names what the target held at the exchange.
  Result<bool> expected = false;
  if (UniqueFd d(::openat(dir_.get(), tmp_.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC)); d) {
    expected = displacedWasExpected(d.get());
  }
  if (expected && *expected) {
    abandon();
    if (flush && !syncFolder(dir_.get())) return fail("failed to flush the folder of", errno);
    return {};
  }
  // Put back. What comes out is the new file, unless yet another write
  // replaced it in the instant between: that file then stays under the
  // temporary name rather than being removed.
  struct stat back {};
  if (::renameat2(dir_.get(), tmp_.c_str(), dir_.get(), name_.c_str(), RENAME_EXCHANGE) == 0 &&
      ::fstatat(dir_.get(), tmp_.c_str(), &back, AT_SYMLINK_NOFOLLOW) == 0 && back.st_ino == ours.st_ino &&
      back.st_dev == ours.st_dev) {
    abandon();
  } else {
    tmp_.clear();
  }
  if (flush) (void)syncFolder(dir_.get());
  if (!expected) return expected.error();
  return ErrFileChanged;
}

Result<> AtomicFileWriter::rename(bool flush, unsigned renameFlags) {
  if (fd_ >= 0 || tmp_.empty()) return fail("failed to finalize temp file for", EBADF);
  if (::renameat2(dir_.get(), tmp_.c_str(), dir_.get(), name_.c_str(), renameFlags) != 0) {
    return fail(renameFlags & RENAME_NOREPLACE ? "failed to create" : "failed to atomically replace", errno);
  }
  tmp_.clear();
  // Make the rename itself durable.
  if (flush && !syncFolder(dir_.get())) return fail("failed to flush the folder of", errno);
  return {};
}

Result<> atomicWriteFile(const fs::path& target, std::string_view bytes, unsigned mode) {
  AtomicFileWriter w = TRY(AtomicFileWriter::Create(target));
  TRY(w.Write(bytes));
  return w.Commit(mode);
}

UniqueFd& UniqueFd::operator=(UniqueFd&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

namespace {

// openat2 beneath dirfd; -1 with errno set on failure. A rename racing the
// lookup makes the kernel answer EAGAIN rather than risk an escape: tried
// again a few times.
int openBeneath(int dirfd, const fs::path& rel, int flags, unsigned mode, std::uint64_t resolve = 0) {
  struct open_how how {};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS | resolve;
  const char* p = rel.empty() ? "." : rel.c_str();
  for (int attempt = 0;; ++attempt) {
    long fd = ::syscall(SYS_openat2, dirfd, p, &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    if (errno == EINTR || (errno == EAGAIN && attempt < 16)) continue;
    return -1;
  }
}

// Depth past which removeAll gives up instead of holding a descriptor per
// level.
constexpr int kMaxRemoveDepth = 256;

}  // namespace

Result<Dir> Dir::Open(const fs::path& path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return pathError("open", path, errno);
  return Dir(std::move(fd), path);
}

Result<fs::path> descriptorPath(int fd, bool removedToo) {
  char buf[PATH_MAX + 1];
  const std::string link = "/proc/self/fd/" + std::to_string(fd);
  ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
  if (n < 0) return pathError("resolve", link, errno);
  std::string_view p(buf, static_cast<std::size_t>(n));
  constexpr std::string_view kRemoved = " (deleted)";
  if (removedToo && p.ends_with(kRemoved)) p.remove_suffix(kRemoved.size());
  // A file or folder removed while open has no place any more.
  if (p.empty() || p.front() != '/' || p.ends_with(kRemoved)) return pathError("resolve", link, ENOENT);
  return fs::path(std::string(p));
}

Result<fs::path> Dir::realPath() const {
  auto p = descriptorPath(fd());
  if (!p) {
    const SysErrno* e = p.error().As<SysErrno>();
    return pathError("resolve", shown_, e ? e->code : EIO);
  }
  return p;
}

Result<UniqueFd> Dir::open(const fs::path& rel, int flags, unsigned mode) const {
  UniqueFd fd(openBeneath(fd_.get(), rel, flags, mode));
  if (!fd) return pathError("open", (shown_ / rel).lexically_normal(), errno);
  return fd;
}

Result<UniqueFd> Dir::openNoLinks(const fs::path& rel, int flags) const {
  UniqueFd fd(openBeneath(fd_.get(), rel, flags, 0, RESOLVE_NO_SYMLINKS));
  if (!fd) return pathError("open", (shown_ / rel).lexically_normal(), errno);
  return fd;
}

Result<Dir> Dir::openDir(const fs::path& rel, bool create, unsigned mode) const {
  const int flags = O_RDONLY | O_DIRECTORY;
  UniqueFd fd(openBeneath(fd_.get(), rel, flags, 0));
  if (!fd && (!create || errno != ENOENT)) return pathError("open", (shown_ / rel).lexically_normal(), errno);
  if (!fd) {
    // Made one level at a time, each in the folder just opened, and each
    // opened again beneath this folder.
    fs::path sofar;
    UniqueFd cur;
    for (const auto& part : rel) {
      if (part.empty() || part == ".") continue;
      sofar /= part;
      UniqueFd next(openBeneath(fd_.get(), sofar, flags, 0));
      if (!next && errno == ENOENT) {
        const int parent = cur ? cur.get() : fd_.get();
        if (::mkdirat(parent, part.c_str(), mode) != 0 && errno != EEXIST) {
          return pathError("mkdir", shown_ / sofar, errno);
        }
        next = UniqueFd(openBeneath(fd_.get(), sofar, flags, 0));
      }
      if (!next) return pathError("mkdir", shown_ / sofar, errno);
      cur = std::move(next);
    }
    if (!cur) cur = UniqueFd(openBeneath(fd_.get(), ".", flags, 0));
    if (!cur) return pathError("open", shown_, errno);
    fd = std::move(cur);
  }
  fs::path shown = (shown_ / rel).lexically_normal();
  if (!shown.has_filename() && shown != shown.root_path()) shown = shown.parent_path();
  return Dir(std::move(fd), shown);
}

Result<std::string> Dir::readFile(const fs::path& rel, std::size_t cap) const {
  UniqueFd fd = TRY(open(rel, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  return readWholeFd(fd.get(), (shown_ / rel).lexically_normal(), cap);
}

Result<std::optional<struct stat>> Dir::lstat(std::string_view name) const {
  struct stat st {};
  if (::fstatat(fd_.get(), std::string(name).c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) return std::optional(st);
  if (errno == ENOENT) return std::optional<struct stat>();
  return pathError("lstat", shownOf(name), errno);
}

Result<std::vector<DirEntry>> Dir::list() const {
  // A descriptor of its own, so the listing's position is not shared.
  int own = ::openat(fd_.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (own < 0) return pathError("open", shown_, errno);
  DIR* d = ::fdopendir(own);
  if (d == nullptr) {
    int e = errno;
    ::close(own);
    return pathError("open", shown_, e);
  }
  std::vector<DirEntry> out;
  while (struct dirent* de = ::readdir(d)) {
    std::string_view n = de->d_name;
    if (n == "." || n == "..") continue;
    DirEntry e;
    // An entry that vanished meanwhile is passed over.
    if (::fstatat(::dirfd(d), de->d_name, &e.st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    e.name = std::string(n);
    out.push_back(std::move(e));
  }
  ::closedir(d);
  return out;
}

Result<> Dir::mkdir(std::string_view name, unsigned mode) const {
  const std::string n(name);
  if (::mkdirat(fd_.get(), n.c_str(), mode) == 0) return {};
  int e = errno;
  struct stat st {};
  if (e == EEXIST && ::fstatat(fd_.get(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    e = ENOTDIR;
  }
  return pathError("mkdir", shownOf(name), e);
}

Result<UniqueFd> Dir::createExclusive(std::string_view name, unsigned mode) const {
  UniqueFd fd(
      ::openat(fd_.get(), std::string(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!fd) return pathError("open", shownOf(name), errno);
  return fd;
}

Result<> Dir::writeFileAtomic(std::string_view name, std::string_view bytes, unsigned mode, bool flush) const {
  AtomicFileWriter w = TRY(AtomicFileWriter::Create(*this, name));
  TRY(w.Write(bytes));
  return w.Commit(mode, flush);
}

namespace {

// Who else opens a file while it is replaced: an inotify watch on the file
// itself (not its name), set before this process opens it, counts the
// opens and closes by anyone else.
class OpenWatch {
 public:
  // Watches the file `name` of the folder now names.
  OpenWatch(int dirFd, std::string_view name) : in_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (!in_) return;
    const std::string path = "/proc/self/fd/" + std::to_string(dirFd) + "/" + std::string(name);
    wd_ = ::inotify_add_watch(in_.get(), path.c_str(),
                              IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_DONT_FOLLOW);
    if (wd_ < 0) in_ = UniqueFd();
  }
  // After this process opened the file as fd: false when fd is another
  // file than the one watched (the name was replaced in between). This
  // process's own open is not counted.
  bool opened(int fd) {
    if (!in_) return true;
    const std::string self = "/proc/self/fd/" + std::to_string(fd);
    // The same file gives the watch already set.
    if (::inotify_add_watch(in_.get(), self.c_str(), IN_OPEN | IN_MODIFY | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE) != wd_) {
      return false;
    }
    drain();
    if (open_ > 0) --open_;  // this process's own open
    return true;
  }

  void waitForCloses(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    for (;;) {
      drain();
      if (open_ <= 0) return;
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
      if (left.count() <= 0) return;
      pollfd p{in_.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(left.count()));
    }
  }

 private:
  void drain() {
    alignas(inotify_event) char buf[4096];
    for (;;) {
      const ssize_t n = ::read(in_.get(), buf, sizeof buf);
      if (n <= 0) return;
      for (ssize_t at = 0; at < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + at);
        if (ev->mask & IN_OPEN) ++open_;
        // The close of an open from before the watch counts for nothing.
        if ((ev->mask & (IN_CLOSE_WRITE | IN_CLOSE_NOWRITE)) && open_ > 0) --open_;
        at += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
      }
    }
  }
  UniqueFd in_;
  int wd_ = -1;
  int open_ = 0;
};

// How long a replace waits for another program that has the replaced file
// open to finish its write.
constexpr std::chrono::milliseconds kOtherWriterWait{2000};
constexpr std::chrono::milliseconds kInFlightOpen{5};

// Whether the open file holds exactly `bytes`, compared from its start in
// blocks.
Result<bool> fdHolds(int fd, std::string_view bytes, const fs::path& shown) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return pathError("stat", shown, errno);
  if (static_cast<std::uint64_t>(st.st_size) != bytes.size()) return false;
  char buf[65536];
  for (std::size_t at = 0;;) {
    const ssize_t n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(at));
    if (n < 0) {
      if (errno == EINTR) continue;
      return pathError("read", shown, errno);
    }
    if (n == 0) return at == bytes.size();
    const auto got = static_cast<std::size_t>(n);
    if (got > bytes.size() - at || std::memcmp(buf, bytes.data() + at, got) != 0) return false;
    at += got;
  }
}

}  // namespace

// The file to be replaced: its name, the watch set before it was opened,
// the descriptor, and (once held) its metadata.
struct HeldFile::State {
  State(int dirFd, std::string_view n, fs::path shownAs) : name(n), shown(std::move(shownAs)), watch(dirFd, n) {}
  std::string name;
  fs::path shown;
  OpenWatch watch;
  UniqueFd fd;
  struct stat st {};

  // Opens the file watched; false when the name was replaced in between.
  Result<bool> open(int dirFd) {
    fd = UniqueFd(::openat(dirFd, name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) return pathError("open", shown, errno);
    return watch.opened(fd.get());
  }
};

HeldFile::HeldFile(std::unique_ptr<State> s) : s_(std::move(s)) {}
HeldFile::HeldFile(HeldFile&&) noexcept = default;
HeldFile& HeldFile::operator=(HeldFile&&) noexcept = default;
HeldFile::~HeldFile() = default;
int HeldFile::fd() const { return s_->fd.get(); }
const struct stat& HeldFile::st() const { return s_->st; }
Result<bool> HeldFile::holds(std::string_view bytes) const { return fdHolds(s_->fd.get(), bytes, s_->shown); }

Result<> Dir::replaceIfUnchanged(std::string_view name, std::string_view bytes, std::string_view expected,
                                 unsigned mode) const {
  return replaceIfUnchangedDepth(name, bytes, expected, mode, 0);
}

Result<HeldFile> Dir::holdFile(std::string_view name) const {
  auto s = std::make_unique<HeldFile::State>(fd_.get(), name, shownOf(name));
  if (!TRY(s->open(fd_.get()))) return ErrFileChanged;
  if (::fstat(s->fd.get(), &s->st) != 0) return pathError("stat", s->shown, errno);
  if (!S_ISREG(s->st.st_mode)) {
    return Error(ErrNotRegularFile).WrapAs(fmt::format("open {}: {}", s->shown.string(), ErrNotRegularFile.text));
  }
  return HeldFile(std::move(s));
}

Result<> Dir::replaceHeld(HeldFile& held, std::string_view bytes, std::string_view expected, unsigned mode) const {
  return replaceOpened(*held.s_, bytes, expected, mode, 0, false);
}

Result<> Dir::replaceIfUnchangedDepth(std::string_view name, std::string_view bytes, std::string_view expected,
                                      unsigned mode, int depth) const {
  HeldFile::State held(fd_.get(), name, shownOf(name));
  if (!TRY(held.open(fd_.get()))) return ErrFileChanged;
  return replaceOpened(held, bytes, expected, mode, depth, true);
}

Result<> Dir::replaceOpened(HeldFile::State& held, std::string_view bytes, std::string_view expected, unsigned mode,
                            int depth, bool lookFirst) const {
  const std::string& n = held.name;
  const std::string_view name = n;
  OpenWatch& others = held.watch;
  const UniqueFd& old = held.fd;
  // The old file's bytes, read from its start.
  auto content = [&]() -> Result<std::string> {
    if (::lseek(old.get(), 0, SEEK_SET) != 0) return pathError("read", held.shown, errno);
    return readWholeFd(old.get(), held.shown);
  };
  // The name still names the old file, and (when looked at) it holds what
  // is expected.
  auto unchanged = [&](bool look) -> Result<bool> {
    struct stat a {
    }, b{};
    if (::fstat(old.get(), &a) != 0) return pathError("stat", held.shown, errno);
    if (::fstatat(fd_.get(), n.c_str(), &b, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (a.st_ino != b.st_ino || a.st_dev != b.st_dev) return false;
    return !look || TRY(fdHolds(old.get(), expected, held.shown));
  };
  if (!TRY(unchanged(lookFirst))) return ErrFileChanged;
  AtomicFileWriter w = TRY(AtomicFileWriter::Create(*this, name));
  TRY(w.Write(bytes));
  TRY(w.Prepare(mode));
  // A program writing the file now finishes first, and its write is seen.
  others.waitForCloses(kOtherWriterWait);
  if (!TRY(unchanged(true))) return ErrFileChanged;  // the temporary file goes with w
  TRY(w.Rename(false));
  const auto renamed = std::chrono::steady_clock::now();
  TRY(syncFolderAfter(*this, name));
  // A program that had the file open may write into it after the last
  // look: that write would be lost with the replaced file. It is waited
  // for and kept: lines it appended are appended to the new file as well
  // (as the program itself appends, so later appends stay too); any other
  // change is put back in place of this write, which then failed.
  // An open that found the file by its name just before the rename is
  // told only once it completes: one in flight is given the time to,
  // counted from the rename (the folder's flush runs meanwhile).
  std::this_thread::sleep_until(renamed + kInFlightOpen);
  others.waitForCloses(kOtherWriterWait);
  if (auto same = fdHolds(old.get(), expected, held.shown); !same || *same) return {};
  auto after = content();
  if (!after) return {};
  if (after->size() > expected.size() && after->starts_with(expected)) {
    UniqueFd now(::openat(fd_.get(), n.c_str(), O_WRONLY | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    struct stat st {};
    if (!now || ::fstat(now.get(), &st) != 0 || !S_ISREG(st.st_mode)) return ErrFileChanged;
    if (!writeAll(now.get(), std::string_view(*after).substr(expected.size())) || ::fsync(now.get()) != 0) {
      return pathError("write", shownOf(name), errno);
    }
    return {};
  }
  if (depth < 3) {
    auto now = readFile(n);
    if (now && *now == bytes) (void)replaceIfUnchangedDepth(name, *after, bytes, mode, depth + 1);
  }
  return ErrFileChanged;
}

Result<> Dir::unlink(std::string_view name) const {
  if (::unlinkat(fd_.get(), std::string(name).c_str(), 0) != 0) return pathError("remove", shownOf(name), errno);
  return {};
}

Result<> Dir::removeAll(std::string_view name) const { return removeAllDepth(name, 0); }

Result<> Dir::removeAllDepth(std::string_view name, int depth) const {
  auto st = TRY(lstat(name));
  if (!st) return pathError("remove", shownOf(name), ENOENT);
  if (!S_ISDIR(st->st_mode)) return unlink(name);
  if (depth >= kMaxRemoveDepth) return pathError("remove", shownOf(name), ELOOP);
  UniqueFd fd(::openat(fd_.get(), std::string(name).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!fd) return pathError("open", shownOf(name), errno);
  const Dir sub(std::move(fd), shownOf(name));
  for (const auto& e : TRY(sub.list())) {
    auto r = sub.removeAllDepth(e.name, depth + 1);
    // An entry removed by someone else meanwhile is gone all the same.
    if (!r && !isNotExist(r.error())) return r;
  }
  if (::unlinkat(fd_.get(), std::string(name).c_str(), AT_REMOVEDIR) != 0) {
    return pathError("remove", shownOf(name), errno);
  }
  return {};
}

Result<> Dir::rename(std::string_view name, const Dir& to, std::string_view toName, unsigned flags) const {
  if (::renameat2(fd_.get(), std::string(name).c_str(), to.fd(), std::string(toName).c_str(), flags) != 0) {
    int e = errno;
    return Errorf("rename {} {}: {}", shownOf(name).string(), to.shownOf(toName).string(), std::strerror(e))
        .WithDetail(SysErrno{e});
  }
  return {};
}

void Dir::sync() const { (void)syncFolder(fd_.get()); }

Result<> syncFolderAfter(const Dir& dir, std::string_view name) {
  if (!syncFolder(dir.fd())) return pathError("failed to flush the folder of", dir.shown() / std::string(name), errno);
  return {};
}

namespace {

// The text is `prefix`, `n` characters that `ok` takes, then `suffix`.
template <class Pred>
bool tempNameOf(std::string_view name, std::string_view prefix, std::size_t n, std::string_view suffix, Pred ok) {
  if (name.size() != prefix.size() + n + suffix.size() || !name.starts_with(prefix) || !name.ends_with(suffix)) {
    return false;
  }
  const std::string_view middle = name.substr(prefix.size(), n);
  return std::all_of(middle.begin(), middle.end(), ok);
}

}  // namespace

bool isAtomicTempName(std::string_view baseName) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  if (tempNameOf(baseName, ".interchange-", 16, "", hex) || tempNameOf(baseName, ".registry-", 16, ".json", hex) ||
      tempNameOf(baseName, ".tasksync-state-", 6, ".tmp", alnum)) {
    return true;
  }
  auto p = baseName.rfind(".tmp-");
  if (p == std::string_view::npos || p + 5 >= baseName.size()) return false;
  for (char c : baseName.substr(p + 5)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

Result<fs::path> resolveExistingAncestor(const fs::path& p) {
  fs::path cur = p;
  std::vector<fs::path> tail;
  std::error_code ec;
  for (;;) {
    struct stat st {};
    if (::lstat(cur.c_str(), &st) == 0) break;
    fs::path parent = cur.parent_path();
    if (parent == cur || cur.empty()) return Error(ErrNoExistingAncestor);
    tail.push_back(cur.filename());
    cur = parent;
  }
  fs::path real = fs::canonical(cur, ec);
  if (ec) return Error(ec.message()).WrapAs(fmt::format("resolve {}: {}", cur.string(), ec.message()));
  for (auto it = tail.rbegin(); it != tail.rend(); ++it) real /= *it;
  return real;
}

Contained containedRelPath(const fs::path& root, const fs::path& path, bool allowMissing) {
  Contained out;
  if (root.empty()) return out;
  std::error_code ec;
  fs::path realRoot = fs::canonical(root, ec);
  if (ec) return out;
  fs::path joined = path.is_absolute() ? path : root / path;
  joined = joined.lexically_normal();
  if (!joined.has_filename() && joined != joined.root_path()) joined = joined.parent_path();
  fs::path resolved;
  if (allowMissing) {
    auto r = resolveExistingAncestor(joined);
    if (!r) return out;
    resolved = *r;
  } else {
    resolved = fs::canonical(joined, ec);
    if (ec) return out;
  }
  fs::path rel = resolved.lexically_relative(realRoot);
  if (rel.empty()) return out;
  auto first = *rel.begin();
  if (first == "..") return out;
  out.ok = true;
  out.rel = rel;
  out.resolved = resolved;
  return out;
}

}  // namespace zz::base
