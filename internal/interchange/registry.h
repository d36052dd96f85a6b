#pragma once
// The registry of cross-suite documents: one JSON file per vault naming each
// registered office file (the hub), its copies in other suites (mirrors) and
// their sync state. Loading is strict (unknown keys, a wrong version or an
// unsafe path refuse the whole file); saving replaces the file atomically.

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/timefmt.h"
#include "internal/interchange/kind.h"

namespace zz::interchange {

// A point in time that keeps the zone offset it was written with, or none
// (written 0001-01-01T00:00:00Z, which lies outside system_clock's range).
struct Time {
  std::optional<base::ZonedTime> value;

  static Time Of(SysTime t, long offsetSeconds = 0) { return Time{base::ZonedTime{t, offsetSeconds}}; }
  // t in the local zone's offset.
  static Time Local(SysTime t);
  bool IsZero() const { return !value.has_value(); }
  SysTime instant() const { return value ? value->time : SysTime{}; }
  // Same instant, zones ignored; two "none" are equal.
  bool SameInstant(const Time& o) const;
  // Same instant and same offset: what the file would hold.
  friend bool operator==(const Time& a, const Time& b);
};

std::string FormatTime(const Time& t);
Result<Time> ParseTime(std::string_view s);

struct Fingerprint {
  std::int64_t Size = 0;
  Time MTime;
  std::string Hash;
  std::string HeadRevisionID;
  std::string ModifiedTime;
  bool Missing = false;

  bool Equal(const Fingerprint& o) const;
  bool IsZero() const;
  friend bool operator==(const Fingerprint&, const Fingerprint&) = default;
  static Fingerprint MissingOne() {
    Fingerprint f;
    f.Missing = true;
    return f;
  }
};

struct Mirror {
  std::string FileID;
  std::string ParentID;
  std::string RelativePath;
  Fingerprint LastSeen;
  std::string Base;
  Fingerprint Observed;
  Time LastChange;
  Force force;
  State state;
  std::string Reason;
  Time CheckedOutUntil;
  bool PushOnly = false;
  bool ViewOnly = false;
  std::vector<std::string> Inventory;
  std::string Transport;

  friend bool operator==(const Mirror&, const Mirror&) = default;
};

struct Conflict {
  Side side;
  std::string Path;
  Time At;

  friend bool operator==(const Conflict&, const Conflict&) = default;
};

struct Document {
  Kind kind;
  std::string Path;
  Fingerprint Hub;
  std::map<Side, Mirror> Mirrors;
  std::vector<Conflict> Conflicts;
  std::vector<std::string> Inventory;
  bool Encrypted = false;
  Side Winner;

  State OverallState() const;
  void RemoveMirrors() { Mirrors.clear(); }
  Mirror* mirror(std::string_view side);
  const Mirror* mirror(std::string_view side) const;

  friend bool operator==(const Document&, const Document&) = default;
};

struct GoogleRegistryState {
  std::string ChangesPageToken;
};
struct RootRegistryState {
  std::string RootRef;
  std::string Transport;
};

struct Registry {
  int Version = 1;
  std::map<std::string, Document> Documents;
  GoogleRegistryState Google;
  RootRegistryState Apple;
  RootRegistryState Proton;

  // The file's bytes as SaveRegistry writes them.
  Result<std::string> Bytes() const;
  std::optional<std::string> FindByPath(std::string_view hubPath) const;
  std::vector<std::string> IDs() const;
};

inline constexpr int kRegistryVersion = 1;

Result<Registry> ParseRegistry(std::string_view data);
// An absent file is an empty registry of version 1.
Result<Registry> LoadRegistry(const std::filesystem::path& file);
// Creates the folder (0700) when missing and replaces the file atomically.
Result<> SaveRegistry(const std::filesystem::path& file, const Registry& reg);

// The time source of the engine.
class Clock {
 public:
  virtual ~Clock() = default;
  virtual SysTime Now() const = 0;
};
class SystemClock final : public Clock {
 public:
  SysTime Now() const override { return std::chrono::system_clock::now(); }
};

}  // namespace zz::interchange

namespace zz::base {
class Dir;
}
namespace zz::interchange {
// Writes the registry into an open folder through a temporary file and a
// rename, flushing the file and the folder.
Result<> saveRegistryIn(const base::Dir& dir, const std::string& name, const Registry& reg);
// The mode and owner a written file gets: the registry's own files are
// private; a vault file replaced in place keeps what it had.
struct WriteMode {
  unsigned mode = 0600;
  std::optional<std::pair<uid_t, gid_t>> owner;  // given away when we may
};
// Replaces `name` in the open folder atomically (base::AtomicFileWriter),
// the file made as `how` says. On failure the temporary file is gone and the
// target untouched. With noReplace a taken name fails with ErrFileExists
// instead. With `displacedWasExpected` the existing target is swapped out by
// one atomic exchange and checked (AtomicFileWriter::ExchangeIf).
using DisplacedCheck = std::function<Result<bool>(int fd)>;
Result<> replaceInDir(const base::Dir& dir, const std::string& name, std::string_view bytes, bool noReplace = false,
                      const DisplacedCheck& displacedWasExpected = {}, const WriteMode& how = {});
}  // namespace zz::interchange
