#pragma once
// Atomic file replacement and the path functions every vault guard stands on.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.h"

namespace zz::vault {

namespace fs = std::filesystem;

inline constexpr Sentinel ErrPathOutsideVault{"path is outside the vault"};
inline constexpr Sentinel ErrProtectedVaultPath{
    "path is inside a protected vault directory (.keys or .zedizedu)"};
inline constexpr Sentinel ErrVaultRoot{"the vault root cannot be deleted, renamed or recreated"};
inline constexpr Sentinel ErrNoExistingAncestor{"no existing ancestor to resolve against"};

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

// The canonical form used to compare, store and lock vault paths: absolute,
// cleaned, links of the existing part resolved. Empty stays empty; never fails
// (falls back to the absolute path).
fs::path canonicalVaultPath(const fs::path& p);

struct Contained {
  bool ok = false;
  fs::path rel;       // "." for the root itself
  fs::path resolved;  // the canonical path
};

// Whether path lies inside root once links are resolved. A relative path is
// taken relative to root. With allowMissing a missing tail is accepted.
Contained containedRelPath(const fs::path& root, const fs::path& path, bool allowMissing);

// True when the vault-relative path lies in .keys, or in .zedizedu other than
// .zedizedu/templates (names compared without regard to case).
bool relInProtectedVaultDir(const fs::path& rel);

// Creates <vault>/.zedizedu and, when given, the subfolder below it, each
// with mode 0700; returns the deepest folder. Every feature that writes into
// .zedizedu goes through this, so the mode never depends on which ran first.
Result<fs::path> EnsureMetaDir(const fs::path& vault, const fs::path& subfolder = {});

}  // namespace zz::vault
