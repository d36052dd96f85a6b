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
//   - values: kSlotModTime `modtime`, kSlotPath `path`, kSlotFileStat the
//     size and inode of the indexed file; data: the other stored fields but
//     `content`. The walks read the three value streams in one pass: the
//     stat snapshot an unchanged note is recognised by;
//   - `content` of a plain note is not stored: the note's file holds it,
//     and a snippet reads it there (only for the hits a page shows). In
//     the in-memory index an encrypted note's decrypted `content` is the
//     database's metadata under the identifier term.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <sys/stat.h>

#include <xapian.h>

#include "base/error.h"
#include "internal/search/search.h"

namespace zz::search {

inline constexpr Xapian::valueno kSlotModTime = 0;
inline constexpr Xapian::valueno kSlotPath = 1;
inline constexpr Xapian::valueno kSlotFileStat = 2;
inline constexpr const char* kNamePrefix = "XN";
inline constexpr const char* kExtPrefix = "XE";
inline constexpr const char* kTagPrefix = "XT";
inline constexpr const char* kLongTagPrefix = "XU";
inline constexpr const char* kPinnedTerm = "XPtrue";
inline constexpr std::size_t kMaxTermBytes = 245;
// The database's metadata naming how its documents were analysed; an index
// of another analysis is rebuilt.
inline constexpr const char* kAnalysisKey = "zz.analysis";
inline constexpr const char* kAnalysisVersion = "2";

struct SearchService::Engine {
  std::optional<Xapian::WritableDatabase> disk;
  std::optional<Xapian::WritableDatabase> mem;

  std::vector<Xapian::Database> subs(bool withMem) const {
    std::vector<Xapian::Database> v;
    if (disk) v.push_back(*disk);
    if (withMem && mem) v.push_back(*mem);
    return v;
  }

  // Whether subs(withMem)[i] of a list of n is the in-memory index: it is
  // the last one when there.
  bool isInMemory(std::size_t i, std::size_t n) const { return mem && i + 1 == n && (n == 2 || !disk); }

  // The databases a query or enumeration runs over.
  Xapian::Database combined(bool withMem) const {
    Xapian::Database db;
    if (disk) db.add_database(*disk);
    if (withMem && mem) db.add_database(*mem);
    return db;
  }
};

struct SearchService::BuiltNote {
  NoteIndex note;
  Xapian::Document doc;  // makeDocument(note)
};

std::string idTerm(std::string_view path);
// The documents were analysed as makeDocument does now.
bool analysedAsNow(Xapian::WritableDatabase& db);
std::string tagTerm(std::string_view tag);
Xapian::Document makeDocument(const NoteIndex& n);
std::string encodeNote(const NoteIndex& n);
// Every stored field but `content`.
bool decodeNote(std::string_view data, NoteIndex& out);

// Opens or creates the glass database in dir, retrying for `wait` while
// another writer holds its lock.
Result<Xapian::WritableDatabase> openWritable(const std::filesystem::path& dir, std::chrono::milliseconds wait);

// Detail of an open error: the engine found the database corrupt.
struct CorruptIndex {};

// The document of a plain note's text (modtime and file stat left empty).
NoteIndex noteFromText(const std::string& path, std::string text, const FrontMatterParser& parse);
std::string modTimeKey(const struct stat& st);
std::string fileStatKey(const struct stat& st);

inline Error engineError(const Xapian::Error& e) { return Error(e.get_description()); }

}  // namespace zz::search
