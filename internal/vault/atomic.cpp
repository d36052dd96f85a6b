/*
 * Turns vault paths into one comparable form, tells which relative paths are protected and creates
 * the metadata folder. openMetaDir walks down from an open folder descriptor one level at a time;
 * EnsureMetaDir opens the vault, lets it do the work and returns the matching path.
 */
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
  // Normalising "/v/Notes/" keeps the final slash, which leaves an empty file name; the parent is
  // "/v/Notes". The root has no file name either and must stay as it is.
  if (abs.has_filename() == false && abs != abs.root_path()) abs = abs.parent_path();
  auto r = base::resolveExistingAncestor(abs);
  if (!r) return abs;
  return *r;
}

bool relInProtectedVaultDir(const fs::path& rel) {
  auto it = rel.begin();
  if (it == rel.end()) return false;
  std::string first = lowerAscii(it->string());
  if (first == kKeysDirName) return true;
  if (first != kMetaDirName) return false;
  ++it;
  // The metadata folder itself is protected; only its templates branch is exempt.
  if (it == rel.end()) return true;
  return lowerAscii(it->string()) != "templates";
}

Result<base::Dir> openMetaDir(const base::Dir& vault, const fs::path& subfolder) {
  // Each level is made 0700, and one that exists with a wider mode is
  // narrowed, whichever feature made it first.
  auto level = [](const base::Dir& parent, const std::string& name) -> Result<base::Dir> {
    TRY(parent.mkdir(name, 0700));
    base::Dir d = TRY(parent.openDir(name));
    struct stat st {};
    // Works on the opened descriptor, so the mode is changed on the very folder that is returned.
    if (::fstat(d.fd(), &st) == 0 && (st.st_mode & 0777) != 0700) ::fchmod(d.fd(), 0700);
    return d;
  };
  base::Dir dir = TRY(level(vault, std::string(kMetaDirName)));
  for (const auto& part : subfolder) {
    if (part.empty() || part == ".") continue;
    // A ".." part would climb back out of the metadata folder.
    if (part == "..") return Errorf("invalid metadata folder {}", Quote(subfolder.string()));
    dir = TRY(level(dir, part.string()));
  }
  return dir;
}

Result<fs::path> EnsureMetaDir(const fs::path& vault, const fs::path& subfolder) {
  base::Dir v = TRY(base::Dir::Open(vault));
  TRY(openMetaDir(v, subfolder));
  return metaPath(vault, subfolder).lexically_normal();
}

fs::path metaPath(const fs::path& vault, const fs::path& sub) {
  fs::path p = vault / kMetaDirName;
  if (!sub.empty()) p /= sub;
  return p;
}

}  // namespace zz::vault
