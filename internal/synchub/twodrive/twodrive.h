#pragma once
// Two folders kept in step file by file: the item model, the two stores,
// the rules for relative paths and cloud placeholders, and the baseline
// snapshot a pair carries from one pass to the next. engine.h runs a pass.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"

namespace zz::synchub::twodrive {

using base::SysTime;

inline constexpr Sentinel ErrInvalidRelPath{"invalid relative sync path"};
inline constexpr Sentinel ErrProtonPointer{
    "proton native pointer files (.protondoc, .protonsheet) cannot be read, written, or deleted"};
// A conditional write found the target other than it was listed.
inline constexpr Sentinel ErrTargetChanged{"the file changed after it was listed"};
// A store cannot take or give the file at this time (its vault is locked,
// say): the unit waits for a later pass.
inline constexpr Sentinel ErrNotNow{"the file cannot be synced now"};
// What a store answers for a native document too large for its cloud to
// export.
inline constexpr Sentinel ErrDocExportTooLarge{"google doc exceeds 10 MiB export limit"};

// Files larger than this are neither hashed nor copied.
inline constexpr std::int64_t kMaxFileBytes = std::int64_t{256} << 20;
// Native documents (and their exports) larger than this are push-only.
inline constexpr std::int64_t kMaxNativeBytes = std::int64_t{10} << 20;

using Direction = std::string;
using ExportMode = std::string;
inline constexpr const char* kTwoWay = "two_way";
inline constexpr const char* kCloudToVault = "cloud_to_zedizedu";
inline constexpr const char* kVaultToCloud = "zedizedu_to_cloud";

// Trimmed; exactly cloud_to_zedizedu or zedizedu_to_cloud stay, anything
// else is two_way.
Direction NormalizeDirection(std::string_view d);

// What a store knows of one file.
struct ItemMeta {
  std::string RelPath;  // "/" separated, below the store's root
  std::int64_t Size = 0;
  SysTime ModTime{};  // kept, never used in decisions
  std::string Hash;   // ContentHash, or empty when not computed
  std::string MimeType;
  bool IsNativeDoc = false;
  bool HasInlineImages = false;
  bool IsDataless = false;
  bool Missing = false;

  static ItemMeta MissingAt(std::string rel) {
    ItemMeta m;
    m.RelPath = std::move(rel);
    m.Missing = true;
    return m;
  }
};
void to_json(Json& j, const ItemMeta& m);
void from_json(const Json& j, ItemMeta& m);

// One side of a pair. Stores have no delete: nothing is ever removed. A
// pass calls its stores from several threads at once.
class FolderStore {
 public:
  virtual ~FolderStore() = default;
  // A native document's bytes exported as DOCX.
  virtual Result<std::string> ExportDocx(const Context& ctx, const std::string& rel) = 0;
  // Every file below the root, sorted by RelPath in byte order.
  virtual Result<std::vector<ItemMeta>> List(const Context& ctx) = 0;
  virtual Result<std::string> Read(const Context& ctx, const std::string& rel) = 0;
  // A missing file is no error: Missing is set.
  virtual Result<ItemMeta> Stat(const Context& ctx, const std::string& rel) = 0;
  // Replaces or creates the file atomically; the new item as Stat gives it.
  virtual Result<ItemMeta> Write(const Context& ctx, const std::string& rel, std::string_view bytes) = 0;
  // Write, made only while the target still is as `listed` says: absent when
  // it is Missing, else holding the same hash and size. ErrTargetChanged
  // otherwise, and the target keeps what it holds.
  virtual Result<ItemMeta> WriteIfUnchanged(const Context& ctx, const std::string& rel, std::string_view bytes,
                                            const ItemMeta& listed) = 0;
};

// Offered by a primary store whose native documents export to "md" or
// "pdf"; the engine asks for it at run time, and calls it from several
// threads at once.
class FormatExporter {
 public:
  virtual ~FormatExporter() = default;
  virtual Result<std::string> ExportFormat(const Context& ctx, const std::string& rel, const ExportMode& mode) = 0;
};

// "sha256:" and the 64 lowercase hex digits of the bytes' SHA-256.
std::string ContentHash(std::string_view bytes);
// The path unchanged when it is a clean relative path, else
// ErrInvalidRelPath (or ErrProtonPointer for a Proton pointer file).
Result<std::string> ValidateRelPath(std::string_view rel);
Result<> CheckProtonPath(std::string_view rel);
// The real file a cloud placeholder stands for, and whether the path is a
// placeholder at all.
std::pair<std::string, bool> PlaceholderTargetPath(std::string_view rel);
// PlaceholderTargetPath(rel).second, without building the target.
bool isPlaceholderPath(std::string_view rel);
// True for names the listing never shows: the engine's own files
// (".twodrive-*"), ".DS_Store", and temporary files of this program's
// atomic writers caught mid-write.
bool isSkippedName(std::string_view name);

// What the last successful handling of one unit recorded.
struct BaselineEntry {
  std::string Key;
  std::string PrimaryPath;
  std::string SecondaryPath;
  std::string PrimaryHash;
  std::string SecondaryHash;
  std::int64_t PrimarySize = 0;
  std::int64_t SecondarySize = 0;
  bool PushOnly = false;
  bool IsNativeDoc = false;
  SysTime UpdatedAt{};
};

struct Snapshot {
  int SchemaVersion = 1;
  std::string PairID;
  std::string ExportMode;
  // Entries are added or replaced, never removed.
  std::map<std::string, BaselineEntry> Entries;
};

// An absent file is an empty snapshot; bad JSON is "corrupt twodrive
// baseline snapshot: ...". The file is JSON in two-space indentation.
Result<Snapshot> LoadSnapshot(const std::string& path);
// Written atomically (flushed, renamed, folder flushed), mode 0600; the
// folder is made 0755 when missing.
Result<> SaveSnapshot(const std::string& path, const Snapshot& snap);

}  // namespace zz::synchub::twodrive
