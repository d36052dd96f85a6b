#pragma once
// File-system helpers every library stands on: errno turned into Error
// values, whole-file reads, folder creation, durable atomic replacement and
// the containment test of a path below a root.

#include <sys/stat.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace zz::base {

namespace fs = std::filesystem;

inline constexpr Sentinel ErrNoExistingAncestor{"no existing ancestor to resolve against"};

// The errno behind a file-system error, carried as its typed detail.
struct SysErrno {
  int code = 0;
};

// "<op> <path>: <strerror>", with the errno as its detail.
Error pathError(std::string_view op, const fs::path& path, int code);

// True when the error (or a cause) reports that the path does not exist.
bool isNotExist(const Error& e);

// Writes every byte to fd, retrying after short writes and EINTR; false with
// errno set when a write fails.
bool writeAll(int fd, std::string_view bytes);

// Reads of outside files are bounded: a note, a settings file or a key file
// that is a pipe, a device or far too large must never block a reader or
// fill memory.
inline constexpr std::size_t kDefaultReadCap = std::size_t{256} << 20;

inline constexpr Sentinel ErrNotRegularFile{"not a regular file"};
inline constexpr Sentinel ErrFileChanged{"the file changed while it was replaced"};
inline constexpr Sentinel ErrFileTooLarge{"file is too large"};

// The whole content of a regular file of at most `cap` bytes. The file is
// opened without blocking (a FIFO never waits for a writer) and checked on
// its descriptor: anything but a regular file fails with ErrNotRegularFile,
// more than `cap` bytes with ErrFileTooLarge (also when it grows while read).
Result<std::string> readWholeFile(const fs::path& path, std::size_t cap = kDefaultReadCap);

// readWholeFile of a descriptor already open for reading; `shown` names the
// file in messages.
Result<std::string> readWholeFd(int fd, const fs::path& shown, std::size_t cap = kDefaultReadCap);

// An owned descriptor, closed when destroyed.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();
  int get() const { return fd_; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Where an open descriptor's file or folder lies now (from /proc/self/fd).
// Once it was removed (a file replaced by a rename meanwhile) that is an
// error, unless `removedToo`: then it is where it was.
Result<fs::path> descriptorPath(int fd, bool removedToo = false);

// One entry of a folder, with its metadata read without following a link.
struct DirEntry {
  std::string name;
  struct stat st {};
};

// A regular file of a folder held open for Dir::replaceHeld: who else opens
// it is watched from before it was opened, so what the caller finds in it
// through the descriptor is what a conditional replace starts from.
class HeldFile {
 public:
  HeldFile(HeldFile&&) noexcept;
  HeldFile& operator=(HeldFile&&) noexcept;
  ~HeldFile();
  int fd() const;
  // The open file's metadata when it was held.
  const struct stat& st() const;
  // Whether the file holds exactly `bytes` now, compared block by block
  // from its start (no copy of the whole file is made).
  Result<bool> holds(std::string_view bytes) const;

 private:
  friend class Dir;
  struct State;
  explicit HeldFile(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// An open folder. A relative path handed to it is resolved beneath it with
// openat2(RESOLVE_BENEATH | RESOLVE_NO_MAGICLINKS): a link is followed only
// while it stays inside, and "..", absolute links and /proc magic links that
// would lead out are refused (EXDEV). Calls then act on descriptors (openat,
// mkdirat, unlinkat, renameat2), so a folder swapped for a link between a
// check and the call cannot move the call elsewhere.
class Dir {
 public:
  // The folder at the path, links on the way followed.
  static Result<Dir> Open(const fs::path& path);
  Dir(Dir&&) = default;
  Dir& operator=(Dir&&) = default;

  // The path the folder is named by in messages (as opened, or the opening
  // folder's joined with the relative path).
  const fs::path& shown() const { return shown_; }
  int fd() const { return fd_.get(); }
  // Where the folder lies now (it may have been moved since it was opened).
  Result<fs::path> realPath() const;

  // A file or folder beneath this one, opened with these open(2) flags
  // (O_CLOEXEC is added).
  Result<UniqueFd> open(const fs::path& rel, int flags, unsigned mode = 0) const;
  // The same with no link followed anywhere on the way: a link fails with
  // the errno ELOOP as its detail.
  Result<UniqueFd> openNoLinks(const fs::path& rel, int flags) const;
  // The folder at rel beneath this one; with `create`, missing folders on
  // the way are made with `mode`. "" and "." name this folder.
  Result<Dir> openDir(const fs::path& rel, bool create = false, unsigned mode = 0755) const;
  // The whole content of the regular file at rel beneath this one.
  Result<std::string> readFile(const fs::path& rel, std::size_t cap = kDefaultReadCap) const;

  // Operations on one entry of this folder; `name` is a single component.
  // Metadata without following a link; nullopt when nothing is there.
  Result<std::optional<struct stat>> lstat(std::string_view name) const;
  Result<std::vector<DirEntry>> list() const;
  // A folder; an existing folder is no error.
  Result<> mkdir(std::string_view name, unsigned mode) const;
  // A new file open for writing, created exclusively; a taken name fails
  // with the errno EEXIST as its detail.
  Result<UniqueFd> createExclusive(std::string_view name, unsigned mode) const;
  // atomicWriteFile of the entry.
  Result<> writeFileAtomic(std::string_view name, std::string_view bytes, unsigned mode, bool flush = true) const;
  // writeFileAtomic of an existing regular file, made only while it holds
  // `expected`. Another program's write to it that lands meanwhile is not
  // lost: the file is compared again once the new bytes are on disk, just
  // before the rename (after waiting for whoever has it open to close it),
  // and the file replaced is read once more after it. Lines another
  // program appended then are appended to the new file too; any other
  // change found then is put back and the write fails. A file that changed
  // fails with ErrFileChanged and keeps what the other program wrote.
  Result<> replaceIfUnchanged(std::string_view name, std::string_view bytes, std::string_view expected,
                              unsigned mode) const;
  // The regular file `name` held for replaceHeld: opened without following
  // a link (ELOOP) or blocking; anything else fails with ErrNotRegularFile.
  Result<HeldFile> holdFile(std::string_view name) const;
  // replaceIfUnchanged of a file of this folder held by holdFile that the
  // caller found holding `expected` (HeldFile::holds): it is not compared
  // again before the new bytes are on disk; the later looks are
  // replaceIfUnchanged's.
  Result<> replaceHeld(HeldFile& held, std::string_view bytes, std::string_view expected, unsigned mode) const;
  // Removes a file or a link (never what it points to); a missing entry is
  // an error.
  Result<> unlink(std::string_view name) const;
  // Removes the entry and, for a folder, everything below it, without
  // following links; a missing entry is an error.
  Result<> removeAll(std::string_view name) const;
  // renameat2 of the entry to `toName` in `to`, with its flags
  // (RENAME_NOREPLACE, RENAME_EXCHANGE or 0).
  Result<> rename(std::string_view name, const Dir& to, std::string_view toName, unsigned flags) const;
  // Makes the folder's entries durable.
  void sync() const;

 private:
  Result<> replaceIfUnchangedDepth(std::string_view name, std::string_view bytes, std::string_view expected,
                                   unsigned mode, int depth) const;
  // The replace of a file opened (and watched) as `held`; its content is
  // compared with `expected` before the new bytes are written only when
  // `lookFirst`.
  Result<> replaceOpened(HeldFile::State& held, std::string_view bytes, std::string_view expected, unsigned mode,
                         int depth, bool lookFirst) const;
  Dir(UniqueFd fd, fs::path shown) : fd_(std::move(fd)), shown_(std::move(shown)) {}
  Result<> removeAllDepth(std::string_view name, int depth) const;
  fs::path shownOf(std::string_view name) const { return shown_ / std::string(name); }

  UniqueFd fd_;
  fs::path shown_;
};

// Creates the folder and its missing parents with this mode; an existing
// folder is no error, an existing non-folder is.
Result<> mkdirAll(const fs::path& dir, unsigned mode);

// Creates dir and its missing parents; the last component gets `mode`.
// Refuses a link, a non-folder, or a folder owned by another user or writable
// by group or others (a folder of ours with a wider mode is narrowed).
Result<> EnsurePrivateDir(const fs::path& dir, unsigned mode = 0700);

// Writes bytes to a fresh temporary file beside the target (".tmp-" and
// random digits, created exclusively), flushes it to stable
// storage, sets its mode, renames it over the target and flushes the folder.
// Readers and a crash see the old or the new content whole; on failure the
// target is untouched and no temporary file is left. The folder must exist.
Result<> atomicWriteFile(const fs::path& target, std::string_view bytes, unsigned mode);

// atomicWriteFile in pieces, for content too large to hold at once: a
// temporary file beside the target takes the writes, and Commit puts it in
// place. Destroying a writer that was not committed (or whose write failed)
// removes the temporary file. Errors read as atomicWriteFile's.
class AtomicFileWriter {
 public:
  static Result<AtomicFileWriter> Create(const fs::path& target);
  // The entry `name` of an open folder; the temporary file and the rename
  // act on the folder's descriptor.
  static Result<AtomicFileWriter> Create(const Dir& dir, std::string_view name);
  AtomicFileWriter(AtomicFileWriter&& o) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  ~AtomicFileWriter();

  Result<> Write(std::string_view bytes);
  // Sets the mode and renames over the target. With `flush` the data
  // reaches stable storage before the rename and the rename after it (the
  // folder is flushed); derived data that is rebuilt after a crash may skip
  // that. A folder flush that fails is reported, though the new content is
  // then in place; a file system that cannot flush a folder has nothing to
  // flush.
  Result<> Commit(unsigned mode, bool flush = true);
  // As Commit, but never replaces: when the target exists the temporary
  // file is removed and the error's SysErrno is EEXIST.
  Result<> CommitNoReplace(unsigned mode, bool flush = true);
  // The temporary file, for a writer that writes through its own loop; it
  // stays owned here.
  int fd() const { return fd_; }
  // Commit in two steps, for a writer that checks the target between
  // them: the data flushed and the mode set, then the rename.
  Result<> Prepare(unsigned mode, bool flush = true);
  Result<> Rename(bool flush = true);
  // After Prepare, in place of Rename for a target that must still be as
  // the caller saw it: the new file and the existing target swap places in
  // one atomic exchange, so that no write landing on the target meanwhile
  // is replaced unseen. The file displaced is handed to the check, open for
  // reading; when it answers true it is removed, otherwise it is put back
  // and ErrFileChanged (or the check's error) returned. A target that is
  // gone gives ErrFileChanged.
  Result<> ExchangeIf(const std::function<Result<bool>(int fd)>& displacedWasExpected, bool flush = true);

 private:
  AtomicFileWriter() = default;
  Result<> rename(bool flush, unsigned renameFlags);
  void abandon();
  Error fail(const char* what, int e);

  fs::path target_;   // as shown in messages
  UniqueFd dir_;      // the target's folder
  std::string name_;  // the target's name in it
  std::string tmp_;   // the temporary file's name; empty once renamed or removed
  int fd_ = -1;
};

// The flush of a folder's entries (fsync(2) of its descriptor) that every
// atomic replacement runs after its rename. A test puts a failing one in
// place to see that the flush happens and that its failure is reported;
// the function returns the one it replaced.
using FolderSyncFunc = int (*)(int fd);
FolderSyncFunc setFolderSyncForTest(FolderSyncFunc fn);

// True for names that atomicWriteFile uses for its temporary files: a short
// name of its own (".tmp-" and digits), so a target of any length has room
// for one beside it; names of earlier versions (the target's name, ".tmp-"
// and digits) count too, as do the temporary names earlier builds' own
// writers left behind: ".interchange-" and 16 hex digits (documents replaced
// in place), ".registry-", 16 hex digits and ".json", and ".tasksync-state-",
// six letters or digits and ".tmp".
bool isAtomicTempName(std::string_view baseName);

// Resolves the existing part of the path (links followed) and appends the
// missing tail as written; ErrNoExistingAncestor when nothing exists.
Result<fs::path> resolveExistingAncestor(const fs::path& p);

struct Contained {
  bool ok = false;
  fs::path rel;       // "." for the root itself
  fs::path resolved;  // the canonical path
};

// Whether path lies inside root once links are resolved. A relative path is
// taken relative to root. With allowMissing a missing tail is accepted.
Contained containedRelPath(const fs::path& root, const fs::path& path, bool allowMissing);

}  // namespace zz::base
