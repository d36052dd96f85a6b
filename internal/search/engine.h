#pragma once
// The engine's side of the search service: the Xapian databases, how a note
// becomes a Xapian document, and error translation. Included by the
// service's .cpp files only.
//
// Document layout (both databases):
//   - "Q" + SHA-256 of the path: the identifier term (Xapian terms hold at
//     most 245 bytes, so paths are hashed; the path itself is in value slot
//     kSlotPath and in the data);
//   - unprefixed terms: words of `content`; "XN": words of `name`; "XE":
//     words of `extension` (standard analyzer);
//   - "XT" + tag: each tag as one exact term; a tag too long for a term is
//     "XU" + SHA-256 of the tag (ListTags maps it back through a document);
//   - "XPtrue" when pinned;
//   - value kSlotModTime: `modtime`; data: every stored field.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <xapian.h>

#include "base/error.h"
#include "internal/search/search.h"

namespace zz::search {

inline constexpr Xapian::valueno kSlotModTime = 0;
inline constexpr Xapian::valueno kSlotPath = 1;
inline constexpr const char* kNamePrefix = "XN";
inline constexpr const char* kExtPrefix = "XE";
inline constexpr const char* kTagPrefix = "XT";
inline constexpr const char* kLongTagPrefix = "XU";
inline constexpr const char* kPinnedTerm = "XPtrue";
inline constexpr std::size_t kMaxTermBytes = 245;

struct SearchService::Engine {
  std::optional<Xapian::WritableDatabase> disk;
  std::optional<Xapian::WritableDatabase> mem;

  // The databases a query or enumeration runs over.
  Xapian::Database combined(bool withMem) const {
    Xapian::Database db;
    if (disk) db.add_database(*disk);
    if (withMem && mem) db.add_database(*mem);
    return db;
  }
};

std::string idTerm(std::string_view path);
std::string tagTerm(std::string_view tag);
Xapian::Document makeDocument(const NoteIndex& n);
std::string encodeNote(const NoteIndex& n);
bool decodeNote(std::string_view data, NoteIndex& out);

// Opens or creates the glass database in dir, retrying for `wait` while
// another writer holds its lock.
Result<Xapian::WritableDatabase> openWritable(const std::filesystem::path& dir, std::chrono::milliseconds wait);

inline Error engineError(const Xapian::Error& e) { return Error(e.get_description()); }

}  // namespace zz::search
