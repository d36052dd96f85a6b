#pragma once
// File-system helpers every library stands on: errno turned into Error
// values, whole-file reads, folder creation, durable atomic replacement and
// the containment test of a path below a root.

#include <filesystem>
#include <string>
#include <string_view>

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

// The whole content of a file.
Result<std::string> readWholeFile(const fs::path& path);

// Creates the folder and its missing parents with this mode; an existing
// folder is no error, an existing non-folder is.
Result<> mkdirAll(const fs::path& dir, unsigned mode);

// Creates dir and its missing parents; the last component gets `mode`.
// Refuses a link, a non-folder, or a folder owned by another user or writable
// by group or others (a folder of ours with a wider mode is narrowed).
Result<> EnsurePrivateDir(const fs::path& dir, unsigned mode = 0700);

// Writes bytes to a fresh temporary file beside the target (base name +
// ".tmp-" + random digits, created exclusively), flushes it to stable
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
  AtomicFileWriter(AtomicFileWriter&& o) noexcept;
  AtomicFileWriter& operator=(AtomicFileWriter&&) = delete;
  ~AtomicFileWriter();

  Result<> Write(std::string_view bytes);
  // Sets the mode and renames over the target. With `flush` the data
  // reaches stable storage before the rename and the rename after it;
  // derived data that is rebuilt after a crash may skip that.
  Result<> Commit(unsigned mode, bool flush = true);

 private:
  AtomicFileWriter() = default;
  void abandon();
  Error fail(const char* what, int e);

  fs::path target_;
  fs::path tmp_;  // empty once renamed or removed
  int fd_ = -1;
};

// True for names that atomicWriteFile uses for its temporary files.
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
