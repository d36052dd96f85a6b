#pragma once
// Rows from the bodies of web sources (JSON, CSV, RSS and Atom feeds) and
// from the cell rows of a sheet. Outside documents are read defensively:
// field names are filtered, values reduced to scalars, counts and lengths
// capped, and nothing in a document can expand it.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "internal/dashboard/records.h"

namespace zz::dashboard {

inline constexpr std::size_t kMaxWebItems = 2000;   // JSON array elements and CSV data lines
inline constexpr std::size_t kMaxCSVFields = 60;    // per record
inline constexpr std::size_t kMaxFeedField = 2048;  // code points of a feed text
inline constexpr int kMaxJSONDepth = 64;
inline constexpr std::size_t kMaxFeedBytes = 1 << 20;

// The first JSON value of the body, then the object members the dotted
// path names; rows of its array elements, or one row.
Result<Rows> parseWebJSONRows(std::string_view body, std::string_view path);
Result<Rows> parseWebCSVRows(std::string_view body);
// The first record is the header; one row per later record that has a
// non-empty cell under a usable header name.
Rows sheetRecordsToRows(const std::vector<std::vector<std::string>>& records);
// RSS 2.0 items or Atom entries: title, url, date, summary.
Result<Rows> parseWebRSSRows(std::string_view body);

// A feed link as it may be shown: https to a public host, or mailto;
// otherwise empty.
std::string sanitizeFeedURL(std::string_view link);
// The date of a feed's date text as YYYY-MM-DD in the zone it is written
// in; the text itself when no known form reads it.
std::string normalizeFeedDate(std::string_view text);
// Trimmed, and at most 2048 code points with "…" as the last when cut.
std::string capFeedField(std::string_view text);

}  // namespace zz::dashboard
