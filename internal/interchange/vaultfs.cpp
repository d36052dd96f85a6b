#include "internal/interchange/vaultfs.h"

#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/digest.h"
#include "base/fs.h"
#include "base/text.h"
#include "internal/interchange/ooxml/package.h"
#include "internal/vault/atomic.h"

namespace zz::interchange {

namespace {

using ooxml::ErrTooLarge;
using ooxml::sentinelErrorf;

constexpr std::size_t kHashBlock = std::size_t{1} << 20;

enum class Found { kResolved, kAbsent, kDangling, kFailed };

struct Resolution {
  Found found = Found::kFailed;
  std::string path;
  int err = 0;
};

// Every link of the path resolved, telling apart "nothing is there" from
// "a link is there whose target is missing". An entry that is no link but
// appears between the two looks (another writer making the same folder at
// that moment) is looked at again.
Resolution evalLinks(const std::string& p) {
  char buf[PATH_MAX + 1];
  for (int look = 0;; ++look) {
    if (::realpath(p.c_str(), buf) != nullptr) return {Found::kResolved, buf, 0};
    const int e = errno;
    if (e != ENOENT) return {Found::kFailed, {}, e};
    struct stat st {};
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return {Found::kAbsent, {}, ENOENT};
      return {Found::kDangling, {}, ENOENT};
    }
    if (S_ISLNK(st.st_mode) || look == 2) return {Found::kDangling, {}, ENOENT};
  }
}

std::string joinPath(const std::string& dir, std::string_view name) {
  if (dir == "/") return "/" + std::string(name);
  return dir + "/" + std::string(name);
}

std::vector<std::string> splitRel(std::string_view rel) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (true) {
    const std::size_t end = rel.find('/', start);
    parts.emplace_back(rel.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return parts;
}

Error outside() { return Error(ErrOutsideRoot); }

Error outsideCause(std::string_view cause) { return Error::Because(ErrOutsideRoot, cause); }

Error sysError(const char* op, const std::string& path, int code) { return base::pathError(op, path, code); }

}  // namespace

bool validConfinedRel(std::string_view rel) {
  if (!safeRelPath(rel)) return false;
  for (const auto& part : splitRel(rel)) {
    if (part.empty() || part == "." || part == "..") return false;
  }
  return true;
}

bool isProtectedVaultRel(std::string_view rel) {
  const std::string first = base::ToLower(rel.substr(0, rel.find('/')));
  return first == vault::kKeysDirName || first == vault::kMetaDirName;
}

Result<ConfinedDir> ConfinedDir::New(const std::string& root, std::int64_t maxBytes, bool rejectProtected) {
  if (base::TrimSpace(root).empty() || root.front() != '/') return Error("root must be an absolute directory path");
  const Resolution r = evalLinks(root);
  if (r.found != Found::kResolved) {
    const Error cause = sysError("resolve", root, r.err ? r.err : ENOENT);
    return cause.Wrap("root folder not found");
  }
  struct stat st {};
  if (::stat(r.path.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return Error("root path is not a directory");
  if (maxBytes <= 0) maxBytes = ooxml::DefaultCaps.MaxArchiveBytes;
  return ConfinedDir(r.path, maxBytes, rejectProtected);
}

bool ConfinedDir::inside(std::string_view p, bool rootCounts) const {
  if (p == canonRoot_) return rootCounts;
  if (canonRoot_ == "/") return !p.empty() && p.front() == '/';
  return p.size() > canonRoot_.size() && p.substr(0, canonRoot_.size()) == canonRoot_ && p[canonRoot_.size()] == '/';
}

std::string ConfinedDir::relOf(const std::string& abs) const {
  if (abs == canonRoot_) return ".";
  return abs.substr(canonRoot_ == "/" ? 1 : canonRoot_.size() + 1);
}

Result<std::string> ConfinedDir::resolveChain(const std::vector<std::string>& parts) const {
  std::string cur = canonRoot_;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string next = joinPath(cur, parts[i]);
    const Resolution r = evalLinks(next);
    switch (r.found) {
      case Found::kAbsent: {
        std::string rest = cur;
        for (std::size_t k = i; k < parts.size(); ++k) rest = joinPath(rest, parts[k]);
        if (!inside(rest, true)) return outside();
        return rest;
      }
      case Found::kDangling: return outside();
      case Found::kFailed: return outsideCause(sysError("resolve", next, r.err).Message());
      case Found::kResolved:
        if (!inside(r.path, true)) return outside();
        cur = r.path;
        break;
    }
  }
  return cur;
}

Result<std::string> ConfinedDir::Resolve(std::string_view rel, bool readMode) const {
  if (!validConfinedRel(rel)) {
    return Errorf(ErrOutsideRoot, "invalid relative path {}", Quote(rel));
  }
  if (rejectProtected_ && isProtectedVaultRel(rel)) {
    return Error::Because(ErrProtectedDir, rel);
  }
  std::vector<std::string> parts = splitRel(rel);
  const std::string last = parts.back();
  parts.pop_back();
  const std::string parent = TRY(resolveChain(parts));
  const std::string candidate = joinPath(parent, last);
  if (!inside(candidate, false)) return outside();
  if (readMode) {
    const Resolution r = evalLinks(candidate);
    switch (r.found) {
      case Found::kAbsent: return candidate;
      case Found::kDangling: return outside();
      case Found::kFailed: return outsideCause(sysError("resolve", candidate, r.err).Message());
      case Found::kResolved:
        if (!inside(r.path, false)) return outside();
        return r.path;
    }
  }
  struct stat st {};
  if (::lstat(candidate.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return candidate;
  const Resolution r = evalLinks(candidate);
  if (r.found == Found::kResolved && inside(r.path, true)) return candidate;
  return outside();
}

namespace {

// The file at a resolved path, opened beneath the root without following a
// link anywhere outside it, and checked on its descriptor. ENOENT comes back
// as the error's errno detail.
Result<base::UniqueFd> openConfinedForRead(const ConfinedDir& d, const std::string& rel, const std::string& resolved,
                                           struct stat& st) {
  base::Dir root = TRY(base::Dir::Open(d.CanonRoot()));
  std::string sub =
      resolved == d.CanonRoot() ? "." : resolved.substr(d.CanonRoot() == "/" ? 1 : d.CanonRoot().size() + 1);
  auto fd = root.open(sub, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) {
    const auto* e = fd.error().As<base::SysErrno>();
    if (e && (e->code == ELOOP || e->code == EXDEV)) return outside();
    return fd.error();
  }
  if (::fstat(fd->get(), &st) != 0) return sysError("stat", resolved, errno);
  if (S_ISDIR(st.st_mode)) return Errorf("{}: path is a directory", rel);
  if (!S_ISREG(st.st_mode)) return Errorf("{}: not a regular file", rel);
  auto where = base::descriptorPath(fd->get());
  if (!where) return where.error();
  if (!d.inside(where->string(), false)) return outside();
  return std::move(*fd);
}

bool notFound(const Error& e) {
  const auto* s = e.As<base::SysErrno>();
  return s && s->code == ENOENT;
}

}  // namespace

Result<Fingerprint> ConfinedDir::Stat(const Context& ctx, std::string_view rel) const {
  TRY(ctx.Check());
  const std::string relS(rel);
  const std::string resolved = TRY(Resolve(rel, true));
  struct stat st {};
  auto fd = openConfinedForRead(*this, relS, resolved, st);
  if (!fd) {
    if (notFound(fd.error())) return Fingerprint::MissingOne();
    return fd.error();
  }
  if (st.st_size > maxBytes_) {
    return sentinelErrorf(ErrTooLarge, "{} is {} bytes (limit {})", relS, static_cast<std::int64_t>(st.st_size),
                          maxBytes_);
  }
  ::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  const base::FdDigest digest = TRY(base::Sha256OfFd(fd->get(), resolved, maxBytes_ + 1));
  const std::int64_t total = digest.bytes;
  if (total > maxBytes_) return sentinelErrorf(ErrTooLarge, "{} exceeds {} bytes", relS, maxBytes_);
  Fingerprint f;
  f.Size = total;
  f.MTime = Time::Of(SysTime(std::chrono::duration_cast<SysTime::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec))));
  f.Hash = "sha256:" + digest.hex;
  return f;
}

Result<std::string> ConfinedDir::ReadFile(const Context& ctx, std::string_view rel) const {
  TRY(ctx.Check());
  const std::string relS(rel);
  const std::string resolved = TRY(Resolve(rel, true));
  struct stat st {};
  base::UniqueFd fd = TRY(openConfinedForRead(*this, relS, resolved, st));
  if (st.st_size > maxBytes_) {
    return sentinelErrorf(ErrTooLarge, "{} is {} bytes (limit {})", relS, static_cast<std::int64_t>(st.st_size),
                          maxBytes_);
  }
  std::string out;
  out.reserve(static_cast<std::size_t>(st.st_size));
  const std::int64_t limit = maxBytes_ + 1;
  // A buffer no larger than the file needs (one more byte tells a file
  // that grew), so that reading many small files zeroes no megabytes.
  const std::size_t sized = static_cast<std::size_t>(std::max<std::int64_t>(st.st_size, 0)) + 1;
  std::string buf(std::min({kHashBlock, static_cast<std::size_t>(limit), std::max<std::size_t>(sized, 4096)}), '\0');
  while (static_cast<std::int64_t>(out.size()) < limit) {
    const std::size_t want =
        static_cast<std::size_t>(std::min<std::int64_t>(buf.size(), limit - static_cast<std::int64_t>(out.size())));
    const ssize_t n = ::read(fd.get(), buf.data(), want);
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysError("read", resolved, errno);
    }
    if (n == 0) break;
    out.append(buf.data(), static_cast<std::size_t>(n));
  }
  if (static_cast<std::int64_t>(out.size()) > maxBytes_) {
    return sentinelErrorf(ErrTooLarge, "{} exceeds {} bytes", relS, maxBytes_);
  }
  return out;
}

namespace {

// The folder at a resolved path below the root, made when missing, opened
// beneath the root and checked to lie inside it (the root itself counts).
Result<base::Dir> openConfinedParent(const ConfinedDir& d, const std::string& parent, unsigned mode) {
  base::Dir root = TRY(base::Dir::Open(d.CanonRoot()));
  const std::string& r = d.CanonRoot();
  std::string sub = parent == r ? "." : parent.substr(r == "/" ? 1 : r.size() + 1);
  auto dir = root.openDir(sub, true, mode);
  if (!dir) {
    const auto* e = dir.error().As<base::SysErrno>();
    if (e && (e->code == ELOOP || e->code == EXDEV || e->code == ENOTDIR)) return outside();
    return dir.error();
  }
  auto where = dir->realPath();
  if (!where) return outside();
  if (!d.inside(where->string(), true)) return outside();
  return std::move(*dir);
}

}  // namespace

Result<> ConfinedDir::WriteFileAtomic(const Context& ctx, std::string_view rel, std::string_view bytes) const {
  return write(ctx, rel, bytes, false);
}

Result<> ConfinedDir::CreateFile(const Context& ctx, std::string_view rel, std::string_view bytes) const {
  return write(ctx, rel, bytes, true);
}

Result<> ConfinedDir::ReplaceFileIf(const Context& ctx, std::string_view rel, std::string_view bytes,
                                    const DisplacedCheck& displacedWasExpected) const {
  return write(ctx, rel, bytes, false, displacedWasExpected);
}

Result<> ConfinedDir::write(const Context& ctx, std::string_view rel, std::string_view bytes, bool noReplace,
                            const DisplacedCheck& displacedWasExpected) const {
  TRY(ctx.Check());
  if (static_cast<std::int64_t>(bytes.size()) > maxBytes_) {
    return sentinelErrorf(ErrTooLarge, "write of {} bytes exceeds {}", bytes.size(), maxBytes_);
  }
  const std::string resolved = TRY(Resolve(rel, false));
  const auto slash = resolved.rfind('/');
  const std::string parent = slash == 0 ? "/" : resolved.substr(0, slash);
  const std::string name = resolved.substr(slash + 1);
  base::Dir dir = TRY(openConfinedParent(*this, parent, 0755));
  struct stat st {};
  WriteMode how;
  if (::fstatat(dir.fd(), name.c_str(), &st, 0) == 0) {
    if (S_ISDIR(st.st_mode)) return Errorf("{}: target is a directory", rel);
    // A file replaced in place keeps its mode and owner.
    if (S_ISREG(st.st_mode)) how = {st.st_mode & 0777, std::pair{st.st_uid, st.st_gid}};
  }
  return replaceInDir(dir, name, bytes, noReplace, displacedWasExpected, how);
}

Result<Registry> ConfinedDir::LoadRegistryFile(const Context& ctx) const {
  TRY(ctx.Check());
  auto wrap = [](const Error& e) { return Error::Because(ErrRegistryUnreadable, e.Message()); };
  auto resolved = Resolve(kRegistryRelPath, true);
  if (!resolved) return wrap(resolved.error());
  struct stat st {};
  auto fd = openConfinedForRead(*this, kRegistryRelPath, *resolved, st);
  if (!fd) {
    if (notFound(fd.error())) return Registry{};
    return wrap(fd.error());
  }
  auto data = base::readWholeFd(fd->get(), *resolved, static_cast<std::size_t>(maxBytes_));
  if (!data) return wrap(data.error());
  return ParseRegistry(*data);
}

Result<> ConfinedDir::SaveRegistryFile(const Context& ctx, const Registry& reg) const {
  TRY(ctx.Check());
  TRY(Resolve(kRegistryRelPath, false));
  base::Dir root = TRY(base::Dir::Open(canonRoot_));
  auto dir = vault::openMetaDir(root, "interchange");
  if (!dir) {
    const auto* e = dir.error().As<base::SysErrno>();
    if (e && (e->code == ELOOP || e->code == EXDEV || e->code == ENOTDIR)) return outside();
    return dir.error();
  }
  auto where = dir->realPath();
  if (!where || !inside(where->string(), true)) return outside();
  return saveRegistryIn(*dir, "registry.json", reg);
}

Result<DirVaultFS> DirVaultFS::New(const std::string& root, std::int64_t maxBytes) {
  return DirVaultFS(TRY(ConfinedDir::New(root, maxBytes, true)));
}

Result<FileRegistryStore> FileRegistryStore::New(const std::string& root) {
  return FileRegistryStore(TRY(ConfinedDir::New(root, 0, false)));
}

}  // namespace zz::interchange
