#pragma once
// The hardened reader of Apple Health exports: the export.zip a phone
// writes, or the export.xml inside it, read once as a stream and summed
// into one DailyMetrics per calendar day. The export is untrusted input of
// any size: links, non-regular files, unsafe or linked zip entries, more
// than 10000 entries, more than the cap of XML after inflating, entity
// declarations, document types that name outside files, encodings other
// than UTF-8, nesting deeper than 32 elements and more than 36,600 days are
// refused, and nothing is written on any failure.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/synchub/applehealth/metrics.h"

namespace zz::synchub::applehealth {

inline constexpr Sentinel ErrPathRequired{"apple health archive path is required"};
inline constexpr Sentinel ErrSymlink{"apple health archive or entry cannot be a symlink"};
inline constexpr Sentinel ErrNotAFile{"apple health path must be an export.zip or export.xml file"};
inline constexpr Sentinel ErrUnsafeEntry{"unsafe zip entry path in Apple Health archive"};
inline constexpr Sentinel ErrNoExportXML{"export.xml not found in Apple Health archive"};
inline constexpr Sentinel ErrTooLarge{"decompressed Apple Health XML exceeds 256 MiB limit"};
inline constexpr Sentinel ErrEntities{"custom XML entities and DTD entity declarations are forbidden"};
inline constexpr Sentinel ErrMalformed{"malformed Apple Health XML"};
inline constexpr Sentinel ErrTooManyEntries{"apple health archive exceeds 10000 entries"};

inline constexpr std::int64_t kXMLCap = 268435456;  // 256 MiB of XML after inflating
inline constexpr std::size_t kMaxEntries = 10000;
inline constexpr int kMaxDepth = 32;
inline constexpr std::size_t kMaxDays = 36600;  // a hundred years

struct ImportSummary {
  std::vector<DailyMetrics> days;  // ascending by date
  std::int64_t records = 0;        // records and workouts taken in
  std::int64_t duplicates = 0;     // records and workouts dropped as repeats
};

// The whole import; a cancelled context stops it between chunks.
Result<ImportSummary> ImportArchive(const Context& ctx, std::string_view path);
Result<ImportSummary> importArchiveWithLimit(const Context& ctx, std::string_view path, std::int64_t cap);

// A stream of XML bytes: the file itself or an inflating zip entry.
class ByteReader {
 public:
  virtual ~ByteReader() = default;
  // Up to n bytes into buf; 0 at the end.
  virtual Result<std::size_t> Read(char* buf, std::size_t n) = 0;
};
Result<ImportSummary> decodeHealthXML(const Context& ctx, ByteReader& in, std::int64_t cap);

// An entry name judged safe: cleaned, forward slashes; or ErrUnsafeEntry.
// `raw` is the name's bytes exactly as the central directory holds them.
Result<std::string> validateZipEntryName(std::string_view raw);

// A time of the export in one of its four forms, with its own offset.
struct HealthTime {
  std::int64_t unixSeconds = 0;
  std::int32_t nanos = 0;
  std::int32_t offsetSeconds = 0;
  std::string day() const;  // YYYY-MM-DD in the time's own offset
  double minutesUntil(const HealthTime& later) const;
  bool operator<(const HealthTime& o) const {
    return unixSeconds != o.unixSeconds ? unixSeconds < o.unixSeconds : nanos < o.nanos;
  }
};
std::optional<HealthTime> parseHealthTime(std::string_view text);

}  // namespace zz::synchub::applehealth
