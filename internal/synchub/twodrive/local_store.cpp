#include "internal/synchub/twodrive/local_store.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

#include "base/digest.h"
#include "base/fs.h"
#include "base/parallel.h"
#include "base/text.h"
#include "internal/interchange/ooxml/package.h"
#include "internal/interchange/ports.h"
#include "internal/interchange/proton/proton.h"

namespace zz::synchub::twodrive {

namespace {

constexpr auto kStaleTemp = std::chrono::hours(1);
// At most this many threads hash one listing, and one more only for every
// this many files.
constexpr int kListWorkers = 8;
constexpr std::size_t kFilesPerWorker = 64;

SysTime mtimeOf(const struct stat& st) {
  return SysTime(std::chrono::duration_cast<SysTime::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                               std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

bool hashable(std::int64_t size) { return size >= 1 && size <= kMaxFileBytes; }

bool vanished(const Error& e) {
  const auto* s = e.As<base::SysErrno>();
  return s && (s->code == ENOENT || s->code == ENOTDIR);
}

struct Found {
  std::string rel;
  struct stat st {};
};

// Depth first in name order, no link followed. Entries that vanish while
// the walk runs are passed over; other errors end it.
Result<> walk(const Context& ctx, const base::Dir& dir, const std::string& prefix, SysTime staleBefore,
              std::vector<Found>& out) {
  TRY(ctx.Check());
  std::vector<base::DirEntry> entries = TRY(dir.list());
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  for (auto& e : entries) {
    std::string rel = prefix.empty() ? e.name : prefix + "/" + e.name;
    if (isSkippedName(e.name)) {
      if (base::HasPrefix(e.name, ".interchange-") && S_ISREG(e.st.st_mode) && mtimeOf(e.st) < staleBefore) {
        (void)dir.unlink(e.name);  // left by a killed write; gone already is as good
      }
      continue;
    }
    // The store refuses the vault's protected folders, so they are no items.
    if (prefix.empty() && interchange::isProtectedVaultRel(e.name)) continue;
    if (S_ISDIR(e.st.st_mode)) {
      auto sub = dir.openDir(e.name);
      if (!sub) {
        if (vanished(sub.error())) continue;
        return sub.error();
      }
      TRY(walk(ctx, *sub, rel, staleBefore, out));
    } else if (S_ISREG(e.st.st_mode)) {
      out.push_back({std::move(rel), e.st});
    }
    // Links, FIFOs, devices and sockets are no items.
  }
  return {};
}

// The item of a listed file, hashed when it has 1 byte to the cap; none when
// it is gone or is no longer a regular file.
Result<std::optional<ItemMeta>> itemOf(const base::Dir& root, const Found& f) {
  ItemMeta m;
  m.RelPath = f.rel;
  m.Size = f.st.st_size;
  m.ModTime = mtimeOf(f.st);
  if (interchange::proton::IsProtonNativePath(f.rel)) return m;
  if (isPlaceholderPath(f.rel)) {
    m.IsDataless = true;
    return m;
  }
  if (!hashable(m.Size)) return m;
  auto fd = root.open(f.rel, O_RDONLY | O_NOFOLLOW | O_NONBLOCK);
  if (!fd) {
    const auto* s = fd.error().As<base::SysErrno>();
    if (s && (s->code == ENOENT || s->code == ENOTDIR || s->code == ELOOP)) return std::nullopt;
    return fd.error();
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return base::pathError("stat", root.shown() / f.rel, errno);
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  ::posix_fadvise(fd->get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  const base::FdDigest d = TRY(base::Sha256OfFd(fd->get(), root.shown() / f.rel, kMaxFileBytes + 1));
  m.Size = d.bytes;
  m.ModTime = mtimeOf(st);
  if (hashable(d.bytes)) m.Hash = "sha256:" + d.hex;
  return m;
}

}  // namespace

Result<LocalFolderStore> NewLocalFolderStore(const std::string& root, LocalFolderStore::Clock now) {
  interchange::ConfinedDir dir = TRY(interchange::ConfinedDir::New(root, kMaxFileBytes, true));
  if (!now) now = [] { return std::chrono::system_clock::now(); };
  return LocalFolderStore(std::move(dir), std::move(now));
}

Result<std::vector<ItemMeta>> LocalFolderStore::List(const Context& ctx) {
  base::Dir root = TRY(base::Dir::Open(dir_.CanonRoot()));
  std::vector<Found> found;
  TRY(walk(ctx, root, "", now_() - kStaleTemp, found));
  // Hashed on a few workers; each file's item lands in its own slot, so the
  // result is the same as one thread's.
  std::vector<std::optional<ItemMeta>> slots(found.size());
  const int workers = base::Workers(found.size() / kFilesPerWorker + 1, kListWorkers);
  TRY(base::ParallelFor(ctx, found.size(), workers, [&](std::size_t i) -> Result<> {
    slots[i] = TRY(itemOf(root, found[i]));
    return {};
  }));
  std::vector<ItemMeta> items;
  items.reserve(found.size());
  for (auto& m : slots) {
    if (m) items.push_back(std::move(*m));
  }
  std::sort(items.begin(), items.end(), [](const ItemMeta& a, const ItemMeta& b) { return a.RelPath < b.RelPath; });
  return items;
}

Result<std::string> LocalFolderStore::Read(const Context& ctx, const std::string& rel) {
  TRY(ValidateRelPath(rel));
  return dir_.ReadFile(ctx, rel);
}

Result<ItemMeta> LocalFolderStore::Stat(const Context& ctx, const std::string& rel) {
  TRY(ValidateRelPath(rel));
  const bool placeholder = isPlaceholderPath(rel);
  if (!placeholder) {
    auto f = dir_.Stat(ctx, rel);
    if (f) {
      if (f->Missing) return ItemMeta::MissingAt(rel);
      ItemMeta m;
      m.RelPath = rel;
      m.Size = f->Size;
      m.ModTime = f->MTime.instant();
      if (hashable(m.Size)) m.Hash = f->Hash;
      return m;
    }
    if (!f.error().Is(interchange::ooxml::ErrTooLarge)) return f.error();
  }
  // A placeholder or a file over the cap: its size, no hash.
  const std::string resolved = TRY(dir_.Resolve(rel, true));
  struct stat st {};
  if (::stat(resolved.c_str(), &st) != 0) {
    if (errno == ENOENT) return ItemMeta::MissingAt(rel);
    return base::pathError("stat", resolved, errno);
  }
  if (S_ISDIR(st.st_mode)) return Errorf("{}: path is a directory", rel);
  if (!S_ISREG(st.st_mode)) return Errorf("{}: not a regular file", rel);
  ItemMeta m;
  m.RelPath = rel;
  m.Size = st.st_size;
  m.ModTime = mtimeOf(st);
  m.IsDataless = placeholder;
  return m;
}

Result<ItemMeta> LocalFolderStore::writtenItem(const std::string& rel, std::string_view bytes) const {
  ItemMeta m;
  m.RelPath = rel;
  m.Size = static_cast<std::int64_t>(bytes.size());
  if (hashable(m.Size)) m.Hash = ContentHash(bytes);
  m.IsDataless = isPlaceholderPath(rel);
  if (m.IsDataless) m.Hash.clear();
  const std::string resolved = TRY(dir_.Resolve(rel, true));
  struct stat st {};
  if (::stat(resolved.c_str(), &st) == 0) m.ModTime = mtimeOf(st);
  return m;
}

Result<ItemMeta> LocalFolderStore::Write(const Context& ctx, const std::string& rel, std::string_view bytes) {
  TRY(ValidateRelPath(rel));
  TRY(dir_.WriteFileAtomic(ctx, rel, bytes));
  return writtenItem(rel, bytes);
}

Result<ItemMeta> LocalFolderStore::WriteIfUnchanged(const Context& ctx, const std::string& rel, std::string_view bytes,
                                                    const ItemMeta& listed) {
  TRY(ValidateRelPath(rel));
  auto changed = [&] { return Error::Tagged(ErrTargetChanged, fmt::format("{}: {}", ErrTargetChanged.text, rel)); };
  if (listed.Missing) {
    auto r = dir_.CreateFile(ctx, rel, bytes);
    if (!r) {
      if (r.error().Is(interchange::ErrFileExists)) return changed();
      return r.error();
    }
    return writtenItem(rel, bytes);
  }
  // The file the new bytes displaced is the one listed: the same size and,
  // where the listing hashed it, the same hash.
  auto wasListed = [&](int fd) -> Result<bool> {
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (!hashable(listed.Size)) return st.st_size == listed.Size;
    const base::FdDigest d = TRY(base::Sha256OfFd(fd, rel, kMaxFileBytes + 1));
    return d.bytes == listed.Size && "sha256:" + d.hex == listed.Hash;
  };
  if (auto r = dir_.ReplaceFileIf(ctx, rel, bytes, wasListed); !r) {
    if (r.error().Is(base::ErrFileChanged)) return changed();
    return r.error();
  }
  return writtenItem(rel, bytes);
}

}  // namespace zz::synchub::twodrive
