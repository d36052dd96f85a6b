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
//   - values: kSlotModTime `modtime`, kSlotPath `path`; data: the other
//     stored fields but `content`;
//   - `content` is the database's metadata under the identifier term: it
//     is not compressed, so snippets read it fast, and unlike a value it
//     leaves no copy in the slot's bounds once the note is deleted.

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
inline constexpr const char* kNamePrefix = "XN";
inline constexpr const char* kExtPrefix = "XE";
inline constexpr const char* kTagPrefix = "XT";
inline constexpr const char* kLongTagPrefix = "XU";
inline constexpr const char* kPinnedTerm = "XPtrue";
inline constexpr std::size_t kMaxTermBytes = 245;

struct SearchService::Engine {
  std::optional<Xapian::WritableDatabase> disk;
  std::optional<Xapian::WritableDatabase> mem;

  std::vector<Xapian::Database> subs(bool withMem) const {
    std::vector<Xapian::Database> v;
    if (disk) v.push_back(*disk);
    if (withMem && mem) v.push_back(*mem);
    return v;
  }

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

// A note file as read for indexing.
struct NoteFile {
  std::string text;
  std::string modtime;  // Unix nanoseconds of the open file
  bool encrypted = false;
};

// Reads a regular file inside the vault (canonicalVault empty: anywhere),
// refusing links with ErrNotRegularNote.
Result<NoteFile> readNoteFile(const std::string& path, const std::filesystem::path& canonicalVault);
// The document of a plain note's text (modtime left empty).
NoteIndex noteFromText(const std::string& path, std::string text, const FrontMatterParser& parse);
std::string modTimeKey(const struct stat& st);

inline Error engineError(const Xapian::Error& e) { return Error(e.get_description()); }

}  // namespace zz::search
