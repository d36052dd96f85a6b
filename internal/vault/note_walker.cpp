#include "internal/vault/note_walker.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>

#include <fmt/format.h>

#include "base/pool.h"
#include "base/text.h"
#include "internal/vault/atomic.h"
#include "internal/vault/vault_root.h"

namespace zz::vault {

namespace {

constexpr int kNoteOpenFlags = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
constexpr int kFolderOpenFlags = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// The fixed head of a getdents64 record; the name follows d_type.
struct linuxDirent64 {
  ino64_t d_ino;
  off64_t d_off;
  unsigned short d_reclen;
  unsigned char d_type;
};
constexpr std::size_t kDirentName = offsetof(linuxDirent64, d_type) + 1;

// The refusal of an entry that is no regular file (a link, a FIFO, a device).
Error notRegular(const fs::path& shown) {
  return Error(base::ErrNotRegularFile)
      .WrapAs(fmt::format("open {}: {}", shown.string(), base::ErrNotRegularFile.text));
}

// The file open on fd when it is a regular file; its metadata into *out.
Result<base::UniqueFd> regularOnly(base::UniqueFd fd, const fs::path& shown, struct stat* out = nullptr) {
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return base::pathError("stat", shown, errno);
  if (!S_ISREG(st.st_mode)) return notRegular(shown);
  if (out) *out = st;
  return fd;
}

Result<base::UniqueFd> failedOpen(const fs::path& shown, int e) {
  // A link, refused by O_NOFOLLOW or on the way, is no note either.
  if (e == ELOOP) return notRegular(shown).WithDetail(base::SysErrno{ELOOP});
  if (e == EXDEV) return Error(ErrPathOutsideVault).WithDetail(base::SysErrno{EXDEV});
  return base::pathError("open", shown, e);
}

}  // namespace

bool isProgramFolder(std::string_view name) {
  return name == kMetaDirName || name == kTrashDirName || name == kKeysDirName;
}

bool isNoteName(std::string_view name) {
  return name.size() >= 3 && base::EqualFold(name.substr(name.size() - 3), ".md");
}

bool inProgramFolder(std::string_view rel) {
  while (!rel.empty()) {
    const std::size_t slash = rel.find('/');
    const std::string_view part = rel.substr(0, slash);
    // The last part names the entry itself, which is in no folder of its own.
    if (slash == std::string_view::npos) return false;
    if (isProgramFolder(part)) return true;
    rel.remove_prefix(slash + 1);
  }
  return false;
}

Result<struct stat> statWalkedNote(const WalkedNote& note) {
  struct stat st {};
  if (::fstatat(note.dir->fd.get(), note.name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
    return base::pathError("stat", note.rel, errno);
  }
  return st;
}

Result<base::UniqueFd> openWalkedNote(const WalkedNote& note, const fs::path& shown, struct stat* st) {
  base::UniqueFd fd(::openat(note.dir->fd.get(), note.name.c_str(), kNoteOpenFlags));
  if (!fd) return failedOpen(shown, errno);
  return regularOnly(std::move(fd), shown, st);
}

Result<NoteText> readWalkedNote(const WalkedNote& note, const fs::path& shown, std::size_t cap) {
  NoteText out;
  base::UniqueFd fd = TRY(openWalkedNote(note, shown, &out.st));
  out.text = TRY(base::readWholeFd(fd.get(), shown, cap));
  return out;
}

// ---- the walk ----

struct NoteWalker::State {
  struct folder {
    std::shared_ptr<const WalkedFolder> dir;
    std::string prefix;
    std::vector<std::pair<std::string, unsigned char>> entries;  // regular files and folders, sorted
    std::size_t next = 0;
  };

  Options options;
  std::vector<folder> stack;

  // Lists the folder through its own descriptor: nothing else reads its
  // position, and what lies beneath is opened relative to it. Entries are
  // judged by their directory type; only where the file system gives none
  // is the entry's metadata read, never following a link.
  void enter(std::shared_ptr<const WalkedFolder> dir, std::string prefix) {
    folder f{std::move(dir), std::move(prefix), {}, 0};
    const int fd = f.dir->fd.get();
    alignas(linuxDirent64) char buf[32768];
    for (;;) {
      const long got = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;  // the end, or an unreadable folder: what was listed stands
      for (long at = 0; at < got;) {
        const auto* de = reinterpret_cast<const linuxDirent64*>(buf + at);
        at += de->d_reclen;
        const char* name = reinterpret_cast<const char*>(de) + kDirentName;
        const std::string_view n = name;
        if (n == "." || n == "..") continue;
        unsigned char type = de->d_type;
        if (type == DT_UNKNOWN) {
          struct stat st {};
          if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
          type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISREG(st.st_mode) ? DT_REG : DT_UNKNOWN;
        }
        if (type == DT_DIR ? !isProgramFolder(n) : (type == DT_REG && isNoteName(n))) {
          f.entries.emplace_back(std::string(n), type);
        }
      }
    }
    std::sort(f.entries.begin(), f.entries.end());
    stack.push_back(std::move(f));
  }

  Result<bool> next(const Context& ctx, std::size_t n, std::vector<WalkedNote>& out) {
    const std::size_t want = out.size() + n;
    while (out.size() < want && !stack.empty()) {
      if (ctx.Done()) return *ctx.Err();
      folder& f = stack.back();
      if (f.next == f.entries.size()) {
        stack.pop_back();
        continue;
      }
      auto [name, type] = std::move(f.entries[f.next++]);
      std::string rel = f.prefix.empty() ? name : f.prefix + "/" + name;
      if (type != DT_DIR) {
        out.push_back(WalkedNote{f.dir, std::move(name), std::move(rel), false});
        continue;
      }
      if (options.enter && !options.enter(rel, name)) continue;
      // O_NOFOLLOW: a folder swapped for a link since the listing is not
      // entered.
      base::UniqueFd fd(::openat(f.dir->fd.get(), name.c_str(), kFolderOpenFlags));
      if (!fd) continue;  // an unreadable folder is passed over
      if (options.folders) out.push_back(WalkedNote{f.dir, name, rel, true});
      // `f` is not used past this point: entering may move the stack.
      enter(std::make_shared<const WalkedFolder>(WalkedFolder{std::move(fd)}), std::move(rel));
    }
    return !stack.empty();
  }
};

NoteWalker::NoteWalker(std::unique_ptr<State> s) : s_(std::move(s)) {}
NoteWalker::NoteWalker(NoteWalker&&) noexcept = default;
NoteWalker& NoteWalker::operator=(NoteWalker&&) noexcept = default;
NoteWalker::~NoteWalker() = default;

namespace {

// The start folder's path relative to the vault; none when the start lies
// in a program folder.
Result<std::optional<fs::path>> startRel(const fs::path& vault, const fs::path& start) {
  if (start.empty()) return std::optional<fs::path>(fs::path("."));
  fs::path rel = start;
  if (start.is_absolute()) {
    rel = start.lexically_normal().lexically_relative(vault.lexically_normal());
  } else {
    rel = start.lexically_normal();
  }
  if (rel.empty() || *rel.begin() == "..") return Error(ErrPathOutsideVault);
  for (const auto& part : rel) {
    if (isProgramFolder(part.native())) return std::optional<fs::path>();
  }
  return std::optional<fs::path>(rel);
}

}  // namespace

Result<NoteWalker> NoteWalker::Open(const VaultRoot& root, const fs::path& start, Options options) {
  auto s = std::make_unique<State>();
  s->options = std::move(options);
  const std::optional<fs::path> rel = TRY(startRel(root.path(), start));
  if (rel) {
    base::UniqueFd fd = TRY(root.dir().openNoLinks(*rel, kFolderOpenFlags));
    s->enter(std::make_shared<const WalkedFolder>(WalkedFolder{std::move(fd)}), "");
  }
  return NoteWalker(std::move(s));
}

Result<NoteWalker> NoteWalker::Open(const fs::path& vault, const fs::path& start, Options options) {
  auto root = TRY(VaultRoot::Open(vault));
  return Open(*root, start, std::move(options));
}

Result<bool> NoteWalker::Next(const Context& ctx, std::size_t n, std::vector<WalkedNote>& out) {
  return s_->next(ctx, n, out);
}

Result<> NoteWalker::Each(const Context& ctx, std::size_t n,
                          const std::function<Result<>(std::vector<WalkedNote>&)>& fn) {
  std::vector<WalkedNote> batch;
  for (bool more = true; more;) {
    batch.clear();
    more = TRY(Next(ctx, n, batch));
    if (!batch.empty()) TRY(fn(batch));
  }
  return {};
}

Result<std::vector<std::string>> listVaultNotes(const Context& ctx, const fs::path& vault,
                                                NoteWalker::Options options) {
  NoteWalker walk = TRY(NoteWalker::Open(vault, {}, std::move(options)));
  std::vector<std::string> out;
  TRY(walk.Each(ctx, 512, [&](std::vector<WalkedNote>& batch) -> Result<> {
    for (WalkedNote& n : batch) {
      if (!n.folder) out.push_back(std::move(n.rel));
    }
    return {};
  }));
  return out;
}

// ---- the parallel read ----

namespace {

// What the readers of one batch share. A helper the pool starts late, after
// the batch was given up, finds it closed and touches nothing else.
struct readRun {
  std::mutex mu;  // guards closed and active; a leaf lock
  std::condition_variable cv;
  bool closed = false;
  int active = 0;
  std::atomic<std::size_t> next{0};
};

}  // namespace

Result<> readWalkedNotes(const Context& ctx, const std::vector<WalkedNote>& batch, const fs::path& vault,
                         std::size_t cap, int workers, const std::function<void(std::size_t, Result<NoteText>)>& fn) {
  auto run = std::make_shared<readRun>();
  const auto work = [&, run] {
    for (std::size_t i; !ctx.Done() && (i = run->next.fetch_add(1)) < batch.size();) {
      const WalkedNote& n = batch[i];
      if (n.folder) continue;
      fn(i, readWalkedNote(n, vault / n.rel, cap));
    }
  };
  // Readers beyond the calling thread, one per 32 notes at most.
  const int helpers = std::clamp(static_cast<int>(batch.size() / 32), 0, std::max(workers, 1) - 1);
  for (int h = 0; h < helpers; ++h) {
    try {
      base::spawn([run, &work] {
        {
          std::lock_guard lk(run->mu);
          if (run->closed) return;
          ++run->active;
        }
        work();
        std::lock_guard lk(run->mu);
        if (--run->active == 0) run->cv.notify_all();
      });
    } catch (...) {
      break;  // no thread for it: the others read its share
    }
  }
  work();
  std::unique_lock lk(run->mu);
  run->closed = true;
  run->cv.wait(lk, [&] { return run->active == 0; });
  return ctx.Check();
}

// ---- one path ----

bool isVaultNote(const fs::path& vault, const fs::path& path) {
  fs::path rel = path;
  if (path.is_absolute()) rel = path.lexically_normal().lexically_relative(vault.lexically_normal());
  rel = rel.lexically_normal();
  if (rel.empty() || rel == "." || *rel.begin() == "..") return false;
  const std::string slash = rel.generic_string();
  if (!isNoteName(rel.filename().native()) || inProgramFolder(slash)) return false;
  auto dir = base::Dir::Open(vault);
  if (!dir) return false;
  // Every folder on the way opened without following a link, then the
  // note's own metadata without following one.
  base::UniqueFd cur(::openat(dir->fd(), ".", kFolderOpenFlags));
  for (auto it = rel.begin(); cur && std::next(it) != rel.end(); ++it) {
    cur = base::UniqueFd(::openat(cur.get(), it->c_str(), kFolderOpenFlags));
  }
  if (!cur) return false;
  struct stat st {};
  return ::fstatat(cur.get(), rel.filename().c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode);
}

Result<base::UniqueFd> openVaultNote(const base::Dir& vault, const fs::path& rel) {
  auto fd = vault.openNoLinks(rel, kNoteOpenFlags);
  if (!fd) {
    const base::SysErrno* e = fd.error().As<base::SysErrno>();
    return failedOpen(vault.shown() / rel, e ? e->code : EIO);
  }
  // The name is joined for a message only.
  struct stat st {};
  if (::fstat(fd->get(), &st) == 0 && S_ISREG(st.st_mode)) return std::move(*fd);
  return regularOnly(std::move(*fd), vault.shown() / rel);
}

}  // namespace zz::vault
