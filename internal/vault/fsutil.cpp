/*
 * Wraps POSIX calls so that a failure comes back as an Error with the errno attached as typed
 * detail, which isNotExist later checks instead of the message text.
 */
#include "internal/vault/fsutil.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace zz::vault {

Error pathError(std::string_view op, const fs::path& path, int code) {
  return Errorf("{} {}: {}", op, path.string(), std::strerror(code)).WithDetail(SysErrno{code});
}

bool isNotExist(const Error& e) {
  const SysErrno* s = e.As<SysErrno>();
  return s != nullptr && s->code == ENOENT;
}

Result<> mkdirAll(const fs::path& dir, unsigned mode) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", dir, ENOTDIR);
  }
  fs::path parent = dir.parent_path();
  // The recursion stops at an existing ancestor, at an empty parent (relative path "a") or at the
  // root, which is its own parent.
  if (!parent.empty() && parent != dir) TRY(mkdirAll(parent, mode));
  if (::mkdir(dir.c_str(), mode) != 0) {
    // Saved because the stat below may overwrite errno.
    int e = errno;
    // Another writer may have made it meanwhile.
    if (e == EEXIST && ::stat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return {};
    return pathError("mkdir", dir, e);
  }
  return {};
}

Result<std::string> readWholeFile(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return pathError("open", path, errno);
  std::string out;
  struct stat st {};
  // The size is only a hint for the reserve; the loop reads until end of file, so a file that
  // grows or reports zero still comes back whole.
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

}  // namespace zz::vault
