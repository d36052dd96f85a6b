#include "base/fs.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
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

Result<std::string> readWholeFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pathError("open", path, errno);
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) out.reserve(static_cast<std::size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return pathError("read", path, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return out;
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
  AtomicFileWriter w;
  w.target_ = target;
  fs::path dir = target.parent_path();
  if (dir.empty()) dir = ".";
  for (int attempt = 0; attempt < 100 && w.fd_ < 0; ++attempt) {
    w.tmp_ = dir / (target.filename().string() + ".tmp-" + randomDigits());
    // Exclusive and not through a link, whoever else can write the folder.
    w.fd_ = ::open(w.tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (w.fd_ < 0 && errno != EEXIST) break;
  }
  if (w.fd_ < 0) {
    const int e = errno;
    w.tmp_.clear();
    return Error(std::strerror(e))
        .WrapAs(fmt::format("failed to create temp file for {}: {}", target.string(), std::strerror(e)));
  }
  return w;
}

AtomicFileWriter::AtomicFileWriter(AtomicFileWriter&& o) noexcept
    : target_(std::move(o.target_)), tmp_(std::move(o.tmp_)), fd_(o.fd_) {
  o.fd_ = -1;
  o.tmp_.clear();
}

AtomicFileWriter::~AtomicFileWriter() { abandon(); }

void AtomicFileWriter::abandon() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
  tmp_.clear();
}

Error AtomicFileWriter::fail(const char* what, int e) {
  abandon();
  return Error(std::strerror(e)).WrapAs(fmt::format("{} {}: {}", what, target_.string(), std::strerror(e)));
}

Result<> AtomicFileWriter::Write(std::string_view bytes) {
  if (fd_ < 0) return fail("failed to write temp file for", EBADF);
  if (!writeAll(fd_, bytes)) return fail("failed to write temp file for", errno);
  return {};
}

Result<> AtomicFileWriter::Commit(unsigned mode, bool flush) {
  if (fd_ < 0) return fail("failed to finalize temp file for", EBADF);
  if (flush && ::fsync(fd_) != 0) return fail("failed to write temp file for", errno);
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) return fail("failed to finalize temp file for", errno);
  if (::chmod(tmp_.c_str(), mode) != 0) return fail("failed to set permissions on temp file for", errno);
  if (::rename(tmp_.c_str(), target_.c_str()) != 0) return fail("failed to atomically replace", errno);
  tmp_.clear();
  if (flush) {
    // Make the rename itself durable.
    fs::path dir = target_.parent_path();
    if (dir.empty()) dir = ".";
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return {};
}

Result<> atomicWriteFile(const fs::path& target, std::string_view bytes, unsigned mode) {
  AtomicFileWriter w = TRY(AtomicFileWriter::Create(target));
  TRY(w.Write(bytes));
  return w.Commit(mode);
}

bool isAtomicTempName(std::string_view baseName) {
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
