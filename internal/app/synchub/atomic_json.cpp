#include "internal/app/synchub/atomic_json.h"

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "base/fs.h"

namespace zz::app {

namespace {

Error sysError(const char* what, const std::filesystem::path& p, int e) {
  return Errorf("{} {}: {}", what, p.string(), std::strerror(e));
}

}  // namespace

Result<> writeSyncHubAtomicJSON(const std::filesystem::path& path, const Json& value) {
  const auto dir = path.parent_path().empty() ? std::filesystem::path(".") : path.parent_path();
  TRY(base::mkdirAll(dir, 0755));
  const std::string bytes = DumpJson(value, 2);
  std::string tmp = (dir / ".synchub-XXXXXX.json").string();
  int fd = ::mkostemps(tmp.data(), 5, O_CLOEXEC);
  if (fd < 0) return sysError("create temporary file in", dir, errno);
  auto fail = [&](const char* what) {
    const int e = errno;
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return sysError(what, tmp, e);
  };
  for (std::size_t done = 0; done < bytes.size();) {
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail("write");
    done += static_cast<std::size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("flush");
  const int closed = ::close(fd);
  fd = -1;
  if (closed != 0) return fail("close");
  if (::chmod(tmp.c_str(), 0600) != 0) return fail("set the mode of");
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("move into place");
  return {};
}

}  // namespace zz::app
