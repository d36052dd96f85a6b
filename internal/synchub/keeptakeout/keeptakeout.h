#pragma once
// Google Keep notes out of a Google Takeout ZIP archive: every note's title,
// Markdown body and tags, with its other Keep attributes alongside. The
// archive is outside data: entry names, sizes and fields are all distrusted.
// Unsafe paths and symbolic links are refused; the number of entries, each
// entry's decompressed size and the total decompressed size are capped; the
// first violation fails the whole import, which then returns no notes.
// Knows nothing of the vault.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "platform/zip.h"

namespace zz::synchub::keeptakeout {

inline constexpr Sentinel ErrUnsafePath{"unsafe path in Google Keep archive"};
inline constexpr Sentinel ErrSymlinkEntry{"symlink entries are forbidden in Google Keep archive"};
inline constexpr Sentinel ErrTooManyEntries{"archive exceeds maximum allowed entry count"};
inline constexpr Sentinel ErrEntryTooLarge{"archive entry exceeds maximum decompressed size"};
inline constexpr Sentinel ErrTotalTooLarge{"archive exceeds maximum total decompressed size"};

inline constexpr int kDefaultMaxEntries = 10000;
inline constexpr std::int64_t kDefaultMaxEntryBytes = 32LL << 20;
inline constexpr std::int64_t kDefaultMaxTotalBytes = 512LL << 20;
// Keep notes are flat; anything nested deeper is refused before it is parsed.
inline constexpr int kMaxKeepJSONDepth = 64;

// A number of 0 or less means the default.
struct Options {
  bool IncludeTrashed = false;
  // Only JSON entries inside a folder named "Keep" (first or second
  // component) are read as notes.
  bool KeepFolderOnly = false;
  int MaxEntries = 0;             // every entry, folders included
  std::int64_t MaxEntryBytes = 0;  // decompressed bytes of one entry
  std::int64_t MaxTotalBytes = 0;  // decompressed bytes of all entries together
};
Options withDefaults(Options o);

struct ImportedNote {
  std::string SourceEntry;  // the entry's cleaned path, "/" separated
  std::string Title;
  std::string Markdown;
  std::vector<std::string> Tags;
  bool Pinned = false;
  bool Archived = false;
  std::string Color;
  std::vector<std::string> Attachments;  // cleaned archive paths, as listed
  std::int64_t CreatedUsec = 0;          // microseconds since the Unix epoch
  std::int64_t EditedUsec = 0;
};
void to_json(Json& j, const ImportedNote& n);

// What a read cost, filled on every way out (a failure included).
struct ImportStats {
  std::uint64_t bytesRead = 0;  // decompressed bytes of every entry read
  std::size_t peakBuffer = 0;   // the most bytes one entry's read held at once
};

// The notes of the archive at path, with every option at its default.
Result<std::vector<ImportedNote>> ImportZip(const std::filesystem::path& path);
Result<std::vector<ImportedNote>> ImportZipWithOptions(const std::filesystem::path& path, const Options& options,
                                                       ImportStats* stats = nullptr);
// The notes of an opened archive, sorted by SourceEntry in byte order.
Result<std::vector<ImportedNote>> ImportArchive(const platform::zip::Reader& archive, const Options& options,
                                                ImportStats* stats = nullptr);

// The cleaned entry path, or ErrUnsafePath with the name as stored.
Result<std::string> ValidateArchivePath(std::string_view name);
// The cleaned path lies in "Keep/" or "<top>/Keep/" (exact case).
bool InKeepFolder(std::string_view cleaned);

}  // namespace zz::synchub::keeptakeout
