/*
 * Decides which paths in the vault may be written, and does the writing. A path is judged as text
 * first and again with its links resolved; the resolvers return a real path and create nothing.
 * ContainedVault then takes that path and looks it up afresh beneath the vault's descriptor when
 * the write happens, so the earlier answer is not relied on alone. Refusals over location from
 * both halves reach callers as ErrPathOutsideVault.
 */
#include "internal/ingest/contained.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <mutex>

#include "base/text.h"
#include "internal/vault/atomic.h"
#include "internal/vault/vault_root.h"

namespace zz::ingest {

namespace {

std::mutex hookMu;  // guards beforeWrite; taken alone
BeforeWriteHook beforeWrite;

Result<> runBeforeWrite(const fs::path& p) {
  // The hook is copied under the lock and called after it is released, so a hook may itself call
  // setBeforeWriteForTest without a deadlock.
  BeforeWriteHook hook;
  {
    std::lock_guard lock(hookMu);
    hook = beforeWrite;
  }
  if (hook) return hook(p);
  return {};
}

// The vault's own refusals (outside, protected, the root itself) read as
// this package's one condition; the cause stays below it.
Error asOutside(Error e) {
  if (e.Is(vault::ErrPathOutsideVault) || e.Is(vault::ErrProtectedVaultPath) || e.Is(vault::ErrVaultRoot)) {
    return e.WrapTagged(ErrPathOutsideVault, ErrPathOutsideVault.text);
  }
  return e;
}

// Normalises by text alone, without looking at the disk: "a/../b" becomes "b" and "b/" becomes
// "b". A lone "/" is kept, so it is still seen as absolute.
std::string cleanRel(std::string_view rel) {
  std::string s = fs::path(std::string(rel)).lexically_normal().generic_string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

// Whether the real path lies inside the real root and outside its protected
// folders.
bool insideAndOpen(const fs::path& root, const fs::path& real) {
  // The comparison is textual, so both paths must already be real. An empty root, which is what a
  // failed canonical leaves, gives an empty result here and is refused.
  const fs::path rel = real.lexically_relative(root);
  if (rel.empty()) return false;
  return !isProtectedOrEscapingRel(rel.generic_string());
}

}  // namespace

BeforeWriteHook setBeforeWriteForTest(BeforeWriteHook hook) {
  std::lock_guard lock(hookMu);
  std::swap(hook, beforeWrite);
  return hook;
}

Result<fs::path> resolveExistingDir(std::string_view vaultPath) {
  const std::string_view trimmed = base::TrimSpace(vaultPath);
  if (trimmed.empty()) return Error("vault path is empty");
  std::error_code ec;
  const fs::path abs = fs::absolute(fs::path(std::string(trimmed)), ec);
  if (ec) return base::pathError("resolve", trimmed, ec.value());
  const fs::path real = fs::canonical(abs, ec);
  if (ec) return base::pathError("resolve", abs, ec.value());
  struct stat st {};
  if (::stat(real.c_str(), &st) != 0) return base::pathError("stat", real, errno);
  if (!S_ISDIR(st.st_mode)) return Error("vault path is not a directory");
  return real;
}

bool isProtectedOrEscapingRel(std::string_view rel) {
  // System calls end a path at the first NUL, so the name checked and the name opened would
  // differ.
  if (rel.find('\0') != std::string_view::npos) return true;
  const std::string clean = cleanRel(rel);
  if (clean.empty() || clean == ".") return false;
  if (clean.front() == '/') return true;
  if (clean == ".." || clean.rfind("../", 0) == 0) return true;
  // Only the first element counts: "./.KEYS/x" is cleaned to ".KEYS/x" and refused, while
  // "a/.keys" passes. "..x" passes too, as the test above wants ".." alone or followed by "/".
  const std::string_view first = std::string_view(clean).substr(0, clean.find('/'));
  return base::EqualFold(first, ".keys") || base::EqualFold(first, ".zedizedu");
}

Result<fs::path> resolveContainedDirForWrite(const fs::path& root, const fs::path& target) {
  std::error_code ec;
  const fs::path abs = fs::absolute(target, ec);
  if (ec || target.native().find('\0') != std::string::npos) return ErrPathOutsideVault;
  const base::Contained c = base::containedRelPath(root, abs, /*allowMissing=*/true);
  if (!c.ok || isProtectedOrEscapingRel(c.rel.generic_string())) return ErrPathOutsideVault;
  return c.resolved;
}

Result<fs::path> resolveContainedFileForWrite(const fs::path& root, const fs::path& target) {
  const fs::path dir = TRY(resolveContainedDirForWrite(root, target.parent_path()));
  const fs::path name = target.filename();
  if (name.empty() || name == "." || name == "..") return ErrPathOutsideVault;
  const fs::path joined = dir / name;
  struct stat st {};
  // lstat sees the link itself rather than its target. A dangling link makes canonical fail and is
  // refused, since writing through it would create a file wherever it points.
  if (::lstat(joined.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    std::error_code ec;
    const fs::path real = fs::canonical(joined, ec);
    if (ec || !insideAndOpen(fs::canonical(root, ec), real)) return ErrPathOutsideVault;
    return real;
  }
  std::error_code ec;
  // The folder check alone is not enough: for ".keys" directly in the vault the folder is the
  // root, which is allowed, and only the joined path shows the protected name.
  if (!insideAndOpen(fs::canonical(root, ec), joined)) return ErrPathOutsideVault;
  return joined;
}

Result<fs::path> resolveContainedVaultPath(const fs::path& root, std::string_view rel) {
  if (isProtectedOrEscapingRel(rel)) return ErrPathOutsideVault;
  return resolveContainedFileForWrite(root, root / std::string(rel));
}

Result<ContainedDir> resolveContainedZedizeduDir(const fs::path& root, std::string_view rel) {
  const std::string clean = cleanRel(base::TrimSpace(rel));
  if (clean.empty() || clean == ".") return ContainedDir{root, ""};
  if (isProtectedOrEscapingRel(clean)) return ErrPathOutsideVault;
  const fs::path resolved = TRY(resolveContainedDirForWrite(root, root / clean));
  std::error_code ec;
  const fs::path realRoot = fs::canonical(root, ec);
  if (ec) return ErrPathOutsideVault;
  const fs::path landed = resolved.lexically_relative(realRoot);
  if (landed.empty() || isProtectedOrEscapingRel(landed.generic_string())) return ErrPathOutsideVault;
  std::string out = landed.generic_string();
  // A link that leads back to the vault itself lands on ".", which is reported as empty like the
  // root.
  if (out == ".") out.clear();
  return ContainedDir{resolved, out};
}

Result<ContainedDir> ResolveZedizeduDir(std::string_view vaultPath, std::string_view rel) {
  const fs::path root = TRY(resolveExistingDir(vaultPath));
  return resolveContainedZedizeduDir(root, rel);
}

Result<ContainedVault> ContainedVault::Open(const fs::path& root) {
  auto vr = vault::VaultRoot::Open(root);
  if (!vr) return vr.error();
  return ContainedVault(root, std::move(*vr));
}

Result<base::Dir> ContainedVault::folder(const fs::path& dir, bool create) const {
  if (create) TRY(runBeforeWrite(dir));
  auto d = vr_->folder(dir, create);
  if (!d) return asOutside(d.error());
  return std::move(*d);
}

Result<base::Dir> ContainedVault::metaDir() const {
  TRY(runBeforeWrite(vault::metaPath(root_)));
  return vault::openMetaDir(vr_->dir());
}

Result<std::string> ContainedVault::readFile(const fs::path& file) const {
  // Without O_NONBLOCK, opening a FIFO would wait until something opened it for writing.
  auto fd = vr_->open(file, O_RDONLY | O_NONBLOCK);
  if (!fd) return asOutside(fd.error());
  return base::readWholeFd(fd->get(), file);
}

Result<> ContainedVault::writeFile(const fs::path& file, std::string_view bytes, unsigned mode) const {
  base::AtomicFileWriter w = TRY(stageFile(file, std::span(&bytes, 1), mode));
  // Until this rename the old file stays in place, so a failure while staging leaves its content
  // as it was.
  return w.Rename();
}

Result<base::AtomicFileWriter> ContainedVault::stageFile(const fs::path& file, std::span<const std::string_view> pieces,
                                                         unsigned mode) const {
  // The hook must run before the lookup below, so that a folder it swaps is met by that lookup.
  TRY(runBeforeWrite(file));
  auto e = vr_->entry(file, /*create=*/false);
  if (!e) return asOutside(e.error());
  base::AtomicFileWriter w = TRY(base::AtomicFileWriter::Create(e->dir, e->name));
  for (std::string_view piece : pieces) TRY(w.Write(piece));
  TRY(w.Prepare(mode));
  return w;
}

}  // namespace zz::ingest
