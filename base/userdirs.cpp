/*
 * Works out per-user folders by trying an environment variable first and a path below the home
 * folder second. The configuration, cache, data and documents lookups share underHome, which asks
 * HomeDir only when the variable gives nothing usable. AppConfigDir and AppCacheDir add the
 * program's folder name and pass the result to EnsurePrivateDir before they return it.
 */
#include "base/userdirs.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "base/fs.h"

namespace zz::base {

namespace {

constexpr const char* kAppFolder = "zariva-zedizedu";

std::optional<fs::path> absEnv(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  fs::path p(v);
  // A relative value counts as unset, so the result does not depend on the current folder.
  if (!p.is_absolute()) return std::nullopt;
  return p;
}

Result<fs::path> underHome(const char* env, const char* rel, const char* what) {
  if (auto p = absEnv(env)) return *p;
  auto home = HomeDir();
  if (!home) return home.error().Wrap(std::string("no ") + what + " folder");
  return *home / rel;
}

}  // namespace

Result<fs::path> HomeDir() {
  if (auto p = absEnv("HOME")) return *p;
  struct passwd pw {};
  struct passwd* out = nullptr;
  char buf[4096];
  // getpwuid_r also returns 0 when the user has no entry, leaving out null. pw_dir can point into
  // buf, so the path is copied before buf goes away.
  if (getpwuid_r(getuid(), &pw, buf, sizeof buf, &out) == 0 && out && out->pw_dir && out->pw_dir[0] == '/') {
    return fs::path(out->pw_dir);
  }
  return Error("home folder is not known");
}

Result<fs::path> UserConfigDir() { return underHome("XDG_CONFIG_HOME", ".config", "configuration"); }
Result<fs::path> UserCacheDir() { return underHome("XDG_CACHE_HOME", ".cache", "cache"); }
Result<fs::path> UserDataDir() { return underHome("XDG_DATA_HOME", ".local/share", "data"); }
Result<fs::path> DocumentsDir() { return underHome("XDG_DOCUMENTS_DIR", "Documents", "documents"); }

Result<fs::path> ExecutablePath() {
  std::error_code ec;
  auto p = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return Error("executable path: " + ec.message());
  return p;
}

Result<fs::path> AppConfigDir() {
  auto base = UserConfigDir();
  if (!base) {
    auto rt = absEnv("XDG_RUNTIME_DIR");
    // Reports why the configuration folder failed, not that the fallback is missing.
    if (!rt) return base.error();
    base = *rt;
  }
  auto dir = *base / kAppFolder;
  TRY(EnsurePrivateDir(dir));
  return dir;
}

Result<fs::path> AppCacheDir() {
  auto base = TRY(UserCacheDir());
  auto dir = base / kAppFolder;
  TRY(EnsurePrivateDir(dir));
  return dir;
}

Result<std::string> HostName() {
  char buf[256] = {};
  // One byte of the zero-filled buffer is held back, so a cut name still ends in a NUL.
  if (::gethostname(buf, sizeof buf - 1) != 0) return Errorf("gethostname: {}", std::strerror(errno));
  return std::string(buf);
}

}  // namespace zz::base
