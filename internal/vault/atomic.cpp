#include "internal/vault/atomic.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/fs.h"
#include "base/text.h"

namespace zz::vault {

namespace {

std::string lowerAscii(const std::string& s) { return base::AsciiLower(s); }

}  // namespace

fs::path canonicalVaultPath(const fs::path& p) {
  if (p.empty()) return p;
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) return p;
  abs = abs.lexically_normal();
  if (abs.has_filename() == false && abs != abs.root_path()) abs = abs.parent_path();
  auto r = base::resolveExistingAncestor(abs);
  if (!r) return abs;
  return *r;
}

bool relInProtectedVaultDir(const fs::path& rel) {
  auto it = rel.begin();
  if (it == rel.end()) return false;
  std::string first = lowerAscii(it->string());
  if (first == ".keys") return true;
  if (first != ".zedizedu") return false;
  ++it;
  if (it == rel.end()) return true;
  return lowerAscii(it->string()) != "templates";
}

Result<fs::path> EnsureMetaDir(const fs::path& vault, const fs::path& subfolder) {
  fs::path dir = vault / ".zedizedu";
  auto make = [](const fs::path& d) -> Result<> {
    if (::mkdir(d.c_str(), 0700) != 0 && errno != EEXIST) {
      return Errorf("create {}: {}", d.string(), std::strerror(errno));
    }
    struct stat st {};
    if (::lstat(d.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
      return Errorf("{} is not a folder", d.string());
    }
    if ((st.st_mode & 0777) != 0700) ::chmod(d.c_str(), 0700);
    return {};
  };
  TRY(make(dir));
  for (const auto& part : subfolder) {
    if (part.empty() || part == ".") continue;
    if (part == "..") return Errorf("invalid metadata folder {}", Quote(subfolder.string()));
    dir /= part;
    TRY(make(dir));
  }
  return dir;
}

}  // namespace zz::vault
