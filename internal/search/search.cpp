/*
 * Keeps a full-text index of a vault's notes and answers word, tag and pinned queries from it. A
 * note is read, parsed into a NoteIndex, turned into a Xapian document and routed to the on-disk
 * database or, when its file is PGP-armoured, to an in-memory one, so an encrypted note's words
 * stay out of the disk index. Queries run over both databases, and snippets are cut from the
 * note's text, fetched again at query time. Open must succeed before indexing or searching. One
 * mutex guards the engine, the state flags and the count of uncommitted writes; methods ending in
 * Locked expect it held.
 */
#include "internal/search/search.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <thread>
#include <unordered_set>

#include "base/digest.h"

#include "base/fs.h"
#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/search/analyzer.h"
#include "internal/search/engine.h"
#include "internal/vault/atomic.h"
#include "internal/vault/frontmatter.h"
#include "internal/vault/note_walker.h"

namespace zz::search {
namespace {

// Compared with the very first bytes of a file: text that holds this line further down counts as
// plain.
constexpr std::string_view kArmorPrefix = "-----BEGIN PGP MESSAGE-----";
constexpr std::size_t kMaxQueryBytes = 1024;
// Each word that queryWords returns becomes two subqueries, one on the body and one on the name,
// so this also bounds the size of the final query.
constexpr std::size_t kMaxQueryTerms = 64;
// Stands in for a limit of zero or less, see sizeOf.
constexpr int kDefaultLimit = 50;
constexpr int kPinnedLimit = 100;
// Applied after sorting by count, so the least used tags are the ones dropped.
constexpr std::size_t kMaxTags = 1000;

// Writes seven bits per byte, lowest first, with the top bit set on each byte but the last. 300
// becomes AC 02: its low seven bits are 2C, plus the flag, and 300 >> 7 is 2.
void putVarint(std::string& o, std::size_t v) {
  while (v >= 0x80) {
    o += static_cast<char>((v & 0x7F) | 0x80);
    v >>= 7;
  }
  o += static_cast<char>(v);
}

void putStr(std::string& o, std::string_view s) {
  putVarint(o, s.size());
  o.append(s);
}

// Takes the number off the front of the input. Fails when the input ends midway or when ten bytes
// in a row carry the continuation bit; part of the input is then already consumed, so the caller
// has to give up on the whole record.
bool getVarint(std::string_view& in, std::size_t& v) {
  v = 0;
  for (int shift = 0; shift < 64; shift += 7) {
    if (in.empty()) return false;
    auto b = static_cast<unsigned char>(in.front());
    in.remove_prefix(1);
    v |= static_cast<std::size_t>(b & 0x7F) << shift;
    if (b < 0x80) return true;
  }
  return false;
}

bool getStr(std::string_view& in, std::string& s) {
  std::size_t n = 0;
  // The length is checked against what is left after the varint itself, so a damaged length cannot
  // reach past the record.
  if (!getVarint(in, n) || n > in.size()) return false;
  s.assign(in.substr(0, n));
  in.remove_prefix(n);
  return true;
}

// The error number is an argument so that a caller can save it before a close() overwrites errno.
std::string fsError(std::string_view op, const std::string& path, int err) {
  return fmt::format("{} {}: {}", op, path, std::strerror(err));
}

}  // namespace

// Nanoseconds since the epoch as decimal text: 5 s and 7 ns give "5000000007".
std::string modTimeKey(const struct stat& st) {
  return std::to_string(static_cast<long long>(st.st_mtim.tv_sec) * 1000000000LL + st.st_mtim.tv_nsec);
}

// Size and inode, as in "120:77". A file replaced by another with the same modification time still
// gets a different key if either of the two differs.
std::string fileStatKey(const struct stat& st) {
  return fmt::format("{}:{}", static_cast<long long>(st.st_size), static_cast<unsigned long long>(st.st_ino));
}

// ---- document layout -------------------------------------------------------

bool analysedAsNow(Xapian::WritableDatabase& db) {
  try {
    return db.get_metadata(kAnalysisKey) == kAnalysisVersion;
  } catch (const Xapian::Error&) {
    // An unreadable version counts as a different one, which makes openLocked rebuild the index.
    return false;
  }
}

// Opens (or creates) a glass database, retrying while another writer holds
// its lock: the engine's own open fails at once rather than waiting.
//
// Commits do not wait for stable storage: the index is derived from the
// notes, and a re-index with its commit must stay within a few
// milliseconds. After a crash, a walk re-indexes every note whose stored
// time differs, and an index the engine finds corrupt is rebuilt on open.
Result<Xapian::WritableDatabase> openWritable(const fs::path& dir, std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  while (true) {
    try {
      return Xapian::WritableDatabase(dir.string(),
                                      Xapian::DB_CREATE_OR_OPEN | Xapian::DB_BACKEND_GLASS | Xapian::DB_NO_SYNC);
    } catch (const Xapian::DatabaseLockError& e) {
      // Tested after a failed attempt, so even a wait of zero tries once. With a wait of 250 ms
      // the attempts come at about 0, 100, 200 and 300 ms, and the last one gives up.
      if (std::chrono::steady_clock::now() >= deadline) {
        Error cause = engineError(e);
        return cause.Wrap("another running copy of the program holds the vault's search index");
      }
    } catch (const Xapian::DatabaseCorruptError& e) {
      // The detail lets openLocked tell corruption, which it answers with a rebuild, from other
      // failures, which it returns. This handler must stand before the one for the base class
      // Xapian::Error.
      return engineError(e).WithDetail(CorruptIndex{});
    } catch (const Xapian::Error& e) {
      return engineError(e);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Hashing gives each path a term of fixed length, well within Xapian's limit on terms. The exact
// bytes count: a note indexed under one spelling of its path is not found under another.
std::string idTerm(std::string_view path) { return "Q" + base::Sha256Hex(path); }

// The 2 is the length of kTagPrefix, which ListTags strips again. A longer tag is stored as a hash
// under a prefix of its own, which tells ListTags to fetch the text from a document.
std::string tagTerm(std::string_view tag) {
  if (tag.size() + 2 <= kMaxTermBytes) return std::string(kTagPrefix) + std::string(tag);
  return std::string(kLongTagPrefix) + base::Sha256Hex(tag);
}

// Field order must match decodeNote, and records already on disk have the present order. The
// content is left out, so a note's running text does not enter the document data.
std::string encodeNote(const NoteIndex& n) {
  std::string o;
  putStr(o, n.path);
  putStr(o, n.name);
  putStr(o, n.extension);
  putStr(o, n.modtime);
  o += n.pinned ? '\1' : '\0';
  putVarint(o, n.tags.size());
  for (const auto& t : n.tags) putStr(o, t);
  return o;
}

bool decodeNote(std::string_view in, NoteIndex& n) {
  // The last test makes sure that the pinned byte exists before it is read.
  if (!getStr(in, n.path) || !getStr(in, n.name) || !getStr(in, n.extension) || !getStr(in, n.modtime) || in.empty()) {
    return false;
  }
  n.pinned = in.front() == '\1';
  in.remove_prefix(1);
  std::size_t count = 0;
  // Each tag takes at least its length byte, so a count above the bytes left is damage. Without
  // this test resize could ask for a huge amount of memory.
  if (!getVarint(in, count) || count > in.size()) return false;
  n.tags.resize(count);
  for (auto& t : n.tags) {
    if (!getStr(in, t)) return false;
  }
  return true;
}

namespace {

// Adds the words of a field (with kIndexPieces) under a prefix. Katakana
// words also get their character positions, so that a query's pairs must
// stand side by side as in the queried word.
void indexField(Xapian::Document& d, std::string_view text, const char* prefix) {
  std::string buf;
  std::size_t bytePos = 0, runePos = 0;  // katakana words come in text order
  analyzeStandard(
      text,
      [&](std::string_view t, std::size_t b, std::size_t) {
        buf.assign(prefix);
        buf.append(t);
        if (!isKatakanaWord(t)) {
          // No position is stored for these words, but a repeated word still raises its frequency
          // in the document and so its weight.
          d.add_term(buf);
          return;
        }
        // Counts just the characters since the last katakana word instead of from the start of the
        // text, which keeps long notes linear. With "ab " before the first such word, runePos
        // becomes 3 and the posting gets position 4.
        runePos += base::RuneCount(text.substr(bytePos, b - bytePos));
        bytePos = b;
        d.add_posting(buf, static_cast<Xapian::termpos>(runePos + 1));
      },
      kIndexPieces);
}

}  // namespace

// The id term is what routeDocLocked later uses to replace or delete this document, so a document
// must carry exactly one. Id and pinned are boolean terms: they add nothing to the document's
// length and so do not disturb the ranking.
Xapian::Document makeDocument(const NoteIndex& n) {
  Xapian::Document d;
  d.add_boolean_term(idTerm(n.path));
  indexField(d, n.content, "");
  // The name's dotted parts hold it without its extension ("work.md":
  // work).
  indexField(d, n.name, kNamePrefix);
  std::string buf;
  analyzeStandard(n.extension, [&](std::string_view t, std::size_t, std::size_t) {
    buf.assign(kExtPrefix);
    buf.append(t);
    d.add_term(buf);
  });
  // Tags are ordinary terms, so a query equal to a tag adds weight to the note.
  for (const auto& t : n.tags) d.add_term(tagTerm(t));
  if (n.pinned) d.add_boolean_term(kPinnedTerm);
  d.add_value(kSlotModTime, n.modtime);
  d.add_value(kSlotPath, n.path);
  // The file key is kept in its slot alone; encodeNote does not write it.
  d.add_value(kSlotFileStat, n.fileStat);
  d.set_data(encodeNote(n));
  return d;
}

// ---- free functions --------------------------------------------------------

std::string pathBaseName(std::string_view path) {
  while (path.size() > 1 && path.back() == '/') path.remove_suffix(1);
  // Trailing slashes are gone by now, so "a/b/" gives "b". The root "/" is returned as it is,
  // since cutting after its slash would leave nothing.
  auto slash = path.rfind('/');
  if (slash == std::string_view::npos || path.size() == 1) return std::string(path);
  return std::string(path.substr(slash + 1));
}

// The dot is part of the result: "a/b.tar.gz" gives ".gz". A dot in a folder's name does not
// count, so "a.d/b" gives nothing, while ".profile" is an extension as a whole.
std::string pathExtension(std::string_view path) {
  auto dot = path.rfind('.');
  if (dot == std::string_view::npos) return {};
  auto slash = path.find_last_of("/\\");
  if (slash != std::string_view::npos && slash > dot) return {};
  return std::string(path.substr(dot));
}

FrontMatterValue frontMatterValueFromJson(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  if (v.is_boolean()) return v.get<bool>();
  // all_of holds for an empty array, which therefore becomes an empty list. One element that is no
  // string, as in ["a", 1], turns the whole value into monostate, and a tags key of that kind
  // yields no tags.
  if (v.is_array() && std::all_of(v.begin(), v.end(), [](const Json& e) { return e.is_string(); })) {
    std::vector<std::string> out;
    for (const auto& e : v) out.push_back(e.get<std::string>());
    return out;
  }
  return std::monostate{};
}

ParsedNote parseVaultFrontMatter(std::string_view text) {
  vault::ParsedNote parsed = vault::ParseFrontMatter(text);
  ParsedNote out;
  for (const auto& [key, value] : parsed.frontMatter) out.keys.emplace(key, frontMatterValueFromJson(value));
  out.body = std::move(parsed.body);
  return out;
}

// A real list is returned untouched. Plain text is split at commas after outer brackets are
// stripped, and each piece loses its surrounding spaces and quotes: [work, "home"] gives work and
// home. Values of other types give no tags.
std::vector<std::string> extractTags(const FrontMatterMap& keys) {
  auto it = keys.find("tags");
  if (it == keys.end()) return {};
  if (const auto* list = std::get_if<std::vector<std::string>>(&it->second)) return *list;
  const auto* text = std::get_if<std::string>(&it->second);
  if (!text) return {};
  std::string_view s = *text;
  while (!s.empty() && (s.front() == '[' || s.front() == ']')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '[' || s.back() == ']')) s.remove_suffix(1);
  std::vector<std::string> out;
  std::size_t start = 0;
  // The bound includes the end, so the piece after a final comma is looked at too; it is empty and
  // gets dropped. After the last piece start is size + 1, which ends the loop.
  while (start <= s.size()) {
    std::size_t comma = s.find(',', start);
    if (comma == std::string_view::npos) comma = s.size();
    std::string_view piece = base::TrimSpace(s.substr(start, comma - start));
    while (!piece.empty() && (piece.front() == '"' || piece.front() == '\'')) piece.remove_prefix(1);
    while (!piece.empty() && (piece.back() == '"' || piece.back() == '\'')) piece.remove_suffix(1);
    if (!piece.empty()) out.emplace_back(piece);
    start = comma + 1;
  }
  return out;
}

void to_json(Json& j, const SearchResult& r) {
  j = Json::object();
  j["path"] = r.path;
  j["name"] = r.name;
  j["snippet"] = r.snippet;
  j["score"] = r.score;
  // A reader of this JSON must expect null here, not an empty array.
  if (r.tags.empty()) {
    j["tags"] = nullptr;
  } else {
    j["tags"] = r.tags;
  }
  j["pinned"] = r.pinned;
}

void to_json(Json& j, const TagCount& t) {
  j = Json::object();
  j["tag"] = t.tag;
  j["count"] = t.count;
}

// ---- the service: opening --------------------------------------------------

SearchService::SearchService(fs::path indexDir, SearchOptions opts)
    : opts_(std::move(opts)), engine_(std::make_unique<Engine>()), indexDir_(std::move(indexDir)) {
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
}

SearchService::~SearchService() {
  bool closed;
  {
    // Held just for reading the flag and released before Close is called, so that Close can lock
    // mu_ itself.
    std::lock_guard lk(mu_);
    closed = closed_;
  }
  if (!closed) (void)Close();
}

Result<> SearchService::Open() {
  std::lock_guard lk(mu_);
  return openLocked();
}

// Either adopts the index on disk or replaces it: a missing folder is created, while a missing
// marker, corruption or another analysis version leads to a rebuild. open_ is set only once a
// usable database is in the engine, so a failed call can be repeated, and a call on an open
// service does nothing.
Result<> SearchService::openLocked() {
  if (closed_) return ErrServiceClosed;
  if (open_) return {};
  struct stat st {};
  // Just ENOENT means there is no index yet. Other errors go on to the marker check below, which
  // reports them.
  if (::stat(indexDir_.c_str(), &st) != 0 && errno == ENOENT) {
    TRY(createIndexLocked());
    open_ = true;
    return {};
  }
  fs::path marker = indexDir_ / kPurgeMarker;
  if (::stat(marker.c_str(), &st) != 0) {
    // An absent marker condemns the index, but a marker that cannot be checked does not: deleting
    // an index over, say, a permission error would be wrong, so the error is returned.
    if (int err = errno; err != ENOENT) {
      std::string cause = fsError("stat", marker.string(), err);
      return Error(cause).WrapAs("cannot check the search index's GN-384 purge marker: " + cause);
    }
    TRY(rebuildUnmarkedLocked(true));
    open_ = true;
    return {};
  }
  auto db = openWritable(indexDir_, opts_.lockWait);
  // A lock held elsewhere or another engine error must not end in a rebuild, which would delete an
  // index that may be in use.
  if (!db && db.error().As<CorruptIndex>()) {
    applog::Warn("rebuilding a corrupt search index", "dir", indexDir_.string(), "err", db.error());
    TRY(rebuildUnmarkedLocked(false));
    open_ = true;
    return {};
  }
  if (!db) return db.error();
  // Documents analysed another way than queries now are would miss words:
  // such an index is built again by the next walk.
  if (!analysedAsNow(*db)) {
    // Closed first because the rebuild deletes the files beneath it. A failing close is ignored,
    // as nothing in this database is kept.
    try {
      db->close();
    } catch (const Xapian::Error&) {
    }
    applog::Info("rebuilding a search index of an earlier word analysis", "dir", indexDir_.string());
    TRY(rebuildUnmarkedLocked(false));
    open_ = true;
    return {};
  }
  engine_->disk.emplace(std::move(*db));
  open_ = true;
  removeLeftovers();
  // A compaction that the last run owed (it ended before the debounce ran
  // out) is done now, before anything is searched.
  if (::stat((indexDir_ / kPurgeOwedMarker).c_str(), &st) == 0) {
    purgeOwedMarked_ = true;
    // Failure is logged and not returned: the index is already open and can serve searches.
    if (auto r = purgeLocked(); !r) applog::Warn("search index compaction failed", "err", r.error());
  }
  return {};
}

// Folders a compaction or a parallel build left behind when the process
// ended midway; a swapped-out index among them may hold plain text of notes
// encrypted since. Only called while this service holds the index's lock.
void SearchService::removeLeftovers() {
  std::error_code ec;
  std::string name = indexDir_.filename().string();
  // Gathered first and deleted afterwards, so the folder does not change while it is being
  // iterated.
  std::vector<fs::path> stale;
  for (fs::directory_iterator it(indexDir_.parent_path(), ec), end; !ec && it != end; it.increment(ec)) {
    std::string n = it->path().filename().string();
    // Matches siblings such as "textindex.compact-1"; the index folder itself lacks the suffix and
    // is spared.
    if (base::HasPrefix(n, name + ".compact-") || base::HasPrefix(n, name + ".bulk-")) stale.push_back(it->path());
  }
  for (const auto& p : stale) fs::remove_all(p, ec);
}

Result<> SearchService::createIndexLocked() {
  std::error_code ec;
  if (indexDir_.filename() == "textindex" && indexDir_.parent_path().filename() == vault::kMetaDirName) {
    auto made = vault::EnsureMetaDir(indexDir_.parent_path().parent_path(), "textindex");
    if (!made) {
      return made.error().Wrap("failed to create search index directory");
    }
  } else if (!fs::create_directories(indexDir_, ec) && ec) {
    // create_directories also returns false for a folder that already exists, so a failure needs
    // the error code as well.
    return Error(ec.message()).WrapAs("failed to create search index directory: " + ec.message());
  }
  auto db = TRY(openWritable(indexDir_, opts_.lockWait));
  try {
    // Committed at once so that the next openLocked finds the version and does not take the index
    // for one analysed differently.
    db.set_metadata(kAnalysisKey, kAnalysisVersion);
    db.commit();
  } catch (const Xapian::Error& e) {
    return engineError(e);
  }
  // The marker comes last. If the process ends before this point, the next open finds a folder
  // without it and rebuilds, instead of trusting a half-made index.
  fs::path marker = indexDir_ / kPurgeMarker;
  // O_NOFOLLOW refuses a link standing at the marker's name, and fchmod sets the mode whatever the
  // umask is.
  int fd = ::open(marker.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0 || ::fchmod(fd, 0644) != 0) {
    // Saved before the close calls below, which may change errno.
    int err = errno;
    if (fd >= 0) ::close(fd);
    try {
      db.close();
    } catch (const Xapian::Error&) {
    }
    std::string cause = fsError("open", marker.string(), err);
    return Error(cause).WrapAs("failed to mark the search index as plaintext-free: " + cause);
  }
  ::close(fd);
  engine_->disk.emplace(std::move(db));
  return {};
}

// The folder is deleted with all it holds, so its resolved path must first prove to be the
// textindex folder in the vault's own metadata folder. Otherwise ErrRefuseRemoval comes back and
// nothing is touched. The flag chooses nothing but the log line.
Result<> SearchService::rebuildUnmarkedLocked(bool unmarked) {
  fs::path canon = vault::canonicalVaultPath(indexDir_);
  fs::path expected = vault::metaPath(vault::canonicalVaultPath(indexDir_.parent_path().parent_path()), "textindex");
  if (canon.empty() || canon.filename() != "textindex" || canon.parent_path().filename() != vault::kMetaDirName ||
      canon != expected) {
    return Error::Because(ErrRefuseRemoval, indexDir_.string());
  }
  if (unmarked) applog::Info("rebuilding a search index that predates GN-384", "dir", canon.string());
  std::error_code ec;
  fs::remove_all(canon, ec);
  if (ec) return Error(ec.message()).WrapAs("failed to remove the pre-GN-384 search index: " + ec.message());
  return createIndexLocked();
}

// Made for the first encrypted note, so code that uses engine_->mem has to test it first. Later
// calls keep the existing database and its documents.
Result<> SearchService::ensureEncIndexLocked() {
  if (engine_->mem) return {};
  try {
    engine_->mem.emplace(std::string(), Xapian::DB_BACKEND_INMEMORY);
  } catch (const Xapian::Error& e) {
    return engineError(e).WrapAs("failed to create the in-memory index for encrypted notes: " + e.get_description());
  }
  return {};
}

// Both sides are resolved, so two spellings of the same folder compare equal.
bool SearchService::servesOpenIndex(const fs::path& folder) {
  std::lock_guard lk(mu_);
  return open_ && !closed_ && vault::canonicalVaultPath(indexDir_) == vault::canonicalVaultPath(folder);
}

// ---- indexing one note -----------------------------------------------------

Result<> SearchService::IndexNote(const std::string& path) {
  std::lock_guard lk(mu_);
  // A single note is committed at once instead of waiting until commitEvery writes have gathered.
  return indexNoteLocked(path, true);
}

// A missing key file, a missing key cache and a failed decryption all come back as errors;
// buildDoc answers each by indexing the note without its text.
Result<std::string> SearchService::decryptForIndex(std::string_view text) {
  fs::path keyFile = vaultDir_ / ".keys" / "private.key";
  struct stat st {};
  if (::stat(keyFile.c_str(), &st) != 0) return Error(fsError("stat", keyFile.string(), errno));
  if (!opts_.keys) return Error("the key cache is unavailable in this session");
  return opts_.keys->decryptMessage(keyFile, text, passphrase_);
}

// Text, time and file key come from one open descriptor, so they describe the same file even if
// the path is replaced meanwhile. ErrNotRegularNote is kept apart from other errors because
// indexNoteLocked reacts to it by removing the note.
Result<NoteFile> readNoteFile(const std::string& path, const fs::path& canonicalVault) {
  base::UniqueFd opened;
  if (!canonicalVault.empty()) {
    // The note as named: its folder may be spelled through a link to the
    // vault, the note itself never is one.
    const fs::path named(path);
    fs::path rel = named.lexically_normal().lexically_relative(canonicalVault);
    // The relative path is empty when none can be formed and starts with ".." when the note lies
    // elsewhere by name. If /link leads to the vault /v, then /link/a/n.md is such a case; its
    // resolved folder gives "a" and rel becomes a/n.md.
    if (rel.empty() || *rel.begin() == "..") {
      const base::Contained in = base::containedRelPath(canonicalVault, named.parent_path(), false);
      if (!in.ok) return Error(ErrNotRegularNote).Wrap(Quote(path));
      // The file name is added back unresolved, so a note that is itself a link still reaches
      // openVaultNote as one.
      rel = in.rel / named.filename();
    }
    // Beneath the vault's folder with no link on the way, without blocking
    // (a FIFO would wait for a writer with the index's lock held), judged
    // on the open file: nothing swapped in after the check is read.
    auto root = base::Dir::Open(canonicalVault);
    if (!root) return root.error();
    auto fd = vault::openVaultNote(*root, rel);
    if (!fd) {
      if (fd.error().Is(base::ErrNotRegularFile) || fd.error().Is(vault::ErrPathOutsideVault)) {
        return Error(ErrNotRegularNote).Wrap(Quote(path));
      }
      return fd.error();
    }
    opened = std::move(*fd);
  } else {
    // With no vault folder given, O_NOFOLLOW guards just the last part of the path, and O_NONBLOCK
    // keeps a FIFO from stalling the open.
    opened = base::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!opened) {
      if (errno == ELOOP) return Error(ErrNotRegularNote).Wrap(Quote(path));
      return Error(fsError("open", path, errno));
    }
  }
  // From here on the descriptor is a bare int: each return below has to close it first.
  const int fd = opened.release();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int err = errno;
    ::close(fd);
    return Error(fsError("stat", path, err));
  }
  // An open for reading also succeeds on folders and FIFOs, which are turned away here.
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return Error(ErrNotRegularNote).Wrap(Quote(path));
  }
  NoteFile f;
  f.modtime = modTimeKey(st);
  f.fileStat = fileStatKey(st);
  // The size is a first guess, since the file may grow or shrink while it is read; end of file is
  // what ends the loop.
  f.text.resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (true) {
    // Room must be left before each read, because a read of zero bytes returns 0 and would look
    // like the end. A 10-byte file fills its buffer, which grows to 4106; the next read returns 0
    // and the text is cut back to 10.
    if (got == f.text.size()) f.text.resize(f.text.size() + 4096);
    ssize_t n = ::read(fd, f.text.data() + got, f.text.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return Error(fsError("read", path, err));
    }
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  ::close(fd);
  f.text.resize(got);
  f.encrypted =
      f.text.size() >= kArmorPrefix.size() && std::string_view(f.text).substr(0, kArmorPrefix.size()) == kArmorPrefix;
  return f;
}

// Used for indexing and again by contentLocked for snippets, so both see the same body. Without a
// parser the whole text is the body and there are no tags.
NoteIndex noteFromText(const std::string& path, std::string text, const FrontMatterParser& parse) {
  NoteIndex doc;
  doc.path = path;
  doc.name = pathBaseName(path);
  doc.extension = pathExtension(path);
  ParsedNote parsed;
  if (parse) {
    parsed = parse(text);
  } else {
    parsed.body = text;
  }
  doc.tags = extractTags(parsed.keys);
  if (auto it = parsed.keys.find("pinned"); it != parsed.keys.end()) {
    const auto* b = std::get_if<bool>(&it->second);
    const auto* s = std::get_if<std::string>(&it->second);
    // Accepts the boolean or exactly the text "true"; "True" or "yes" leave the note unpinned.
    doc.pinned = (b && *b) || (s && *s == "true");
  }
  // A note with nothing but front matter is indexed by its whole text, so it can still be found by
  // those words.
  doc.content = parsed.body.empty() ? std::move(text) : std::move(parsed.body);
  return doc;
}

Result<NoteIndex> SearchService::buildDoc(const std::string& path, bool& encrypted) {
  NoteFile f = TRY(opts_.readNote(path, canonicalVault_));
  // Set before decryption is tried, so a note that cannot be decrypted is still routed to the
  // in-memory index.
  encrypted = f.encrypted;
  if (!encrypted) {
    NoteIndex doc = noteFromText(path, std::move(f.text), opts_.parseFrontMatter);
    doc.modtime = f.modtime;
    doc.fileStat = f.fileStat;
    return doc;
  }
  auto plain = decryptForIndex(f.text);
  if (plain) {
    NoteIndex doc = noteFromText(path, std::move(*plain), opts_.parseFrontMatter);
    doc.modtime = f.modtime;
    doc.fileStat = f.fileStat;
    return doc;
  }
  // Indexed by name and path only. Without a passphrase the time stays
  // empty, so the note is tried again after unlock.
  NoteIndex doc;
  doc.path = path;
  doc.name = pathBaseName(path);
  doc.extension = pathExtension(path);
  // If decryption failed although a passphrase is set, the time is stored, and a walk that
  // compares times leaves the note alone until the file changes.
  if (!passphrase_.empty()) doc.modtime = f.modtime;
  doc.fileStat = f.fileStat;
  return doc;
}

Result<> SearchService::indexNoteLocked(const std::string& path, bool commit) {
  if (!open_) return ErrNotOpen;
  bool encrypted = false;
  auto doc = buildDoc(path, encrypted);
  if (!doc) {
    // A note that turned into a link leaves the index.
    if (doc.error().Is(ErrNotRegularNote)) (void)deleteFromAllLocked(path, commit);
    // After other read errors an existing entry stays as it was.
    return doc.error();
  }
  BuiltNote built{std::move(*doc), {}};
  built.doc = makeDocument(built.note);
  return routeDocLocked(built, encrypted, commit);
}

// Keeps the rule that a note lives in one of the two databases: it is written to its own and then
// removed from the other, which matters when a note is encrypted or decrypted between two runs.
// Both steps are tried even if one fails, and a failed write is reported before a failed removal.
Result<> SearchService::routeDocLocked(const BuiltNote& b, bool encrypted, bool commit) {
  const NoteIndex& n = b.note;
  const Xapian::Document& d = b.doc;
  std::string id = idTerm(n.path);
  std::optional<Error> indexErr, deleteErr;
  if (encrypted) {
    if (auto r = ensureEncIndexLocked(); !r) return r.error();
    try {
      engine_->mem->replace_document(id, d);
      // The document holds just words, so the decrypted text is kept beside it under the same id
      // for contentLocked to cut snippets from.
      engine_->mem->set_metadata(id, n.content);
    } catch (const Xapian::Error& e) {
      indexErr = engineError(e);
    }
    try {
      if (engine_->disk && engine_->disk->term_exists(id)) {
        engine_->disk->delete_document(id);
        // Deleting the document does not wipe its words from the database files at once, so a
        // compaction is scheduled too.
        schedulePurgeLocked();
        ++pendingWrites_;
      }
    } catch (const Xapian::Error& e) {
      deleteErr = engineError(e);
    }
  } else {
    try {
      engine_->disk->replace_document(id, d);
      ++pendingWrites_;
    } catch (const Xapian::Error& e) {
      indexErr = engineError(e);
    }
    try {
      if (engine_->mem && engine_->mem->term_exists(id)) {
        engine_->mem->delete_document(id);
        // Metadata is not tied to a document and would outlive it; setting an empty value removes
        // the entry.
        engine_->mem->set_metadata(id, {});
      }
    } catch (const Xapian::Error& e) {
      deleteErr = engineError(e);
    }
  }
  // Without commit, disk writes gather until commitEvery is reached, which spares a long run one
  // commit per note. Writes to memory are not counted.
  if (commit || pendingWrites_ >= opts_.commitEvery) {
    if (auto r = commitPendingLocked(); !r && !indexErr) indexErr = r.error();
  }
  if (indexErr) return *indexErr;
  if (deleteErr) return *deleteErr;
  return {};
}

Result<> SearchService::commitPendingLocked() {
  if (pendingWrites_ == 0 || !engine_->disk) return {};
  try {
    engine_->disk->commit();
    // Reset after a successful commit only, so after a failure the next call tries again.
    pendingWrites_ = 0;
  } catch (const Xapian::Error& e) {
    return engineError(e);
  }
  return {};
}

// ---- queries -----------------------------------------------------------------

namespace {

// What a text query highlights: its words.
struct Highlight {
  std::unordered_set<std::string> terms;
  // A view into the caller's query, which must outlive this object.
  std::string_view tagText;
};

// The snippet of a hit: the highlighted fragment of its content, else the
// tag equal to the query, else its path.
std::string snippetOf(const std::string& content, const NoteIndex& n, const Highlight& h) {
  // Highlighting comes first, so a tag is shown just when no fragment of the text was found.
  std::string snippet = highlightFragment(content, h.terms);
  if (snippet.empty() && std::find(n.tags.begin(), n.tags.end(), h.tagText) != n.tags.end()) {
    snippet = "<mark>" + escapeHtml(h.tagText) + "</mark>";
  }
  if (snippet.empty()) snippet = n.path;
  return snippet;
}

// The content of a hit found in subs[sub].
using ContentOf = std::function<std::string(std::size_t sub, const std::string& path)>;

// subs are the databases of db in order: hit i of db lives in
// subs[(docid - 1) % subs.size()]. Only the first `snippets` hits (all
// when negative) get their snippet.
Result<std::vector<SearchResult>> collect(const std::vector<Xapian::Database>& subs, const Xapian::Query& query,
                                          std::size_t size, const Highlight* highlight, int snippets,
                                          const ContentOf& contentOf) {
  std::vector<SearchResult> out;
  try {
    Xapian::Database db;
    for (const auto& sub : subs) db.add_database(sub);
    Xapian::doccount docs = db.get_doccount();
    if (docs == 0) return out;
    Xapian::Enquire enquire(db);
    enquire.set_query(query);
    // Capped at the number of documents before the cast, so a very large limit cannot wrap in
    // Xapian's narrower type.
    Xapian::MSet mset = enquire.get_mset(0, static_cast<Xapian::doccount>(std::min<std::size_t>(size, docs)));
    out.reserve(mset.size());
    for (auto it = mset.begin(); it != mset.end(); ++it) {
      NoteIndex n;
      Xapian::Document doc = it.get_document();
      // An unreadable record is skipped, so fewer hits than matched may come back.
      if (!decodeNote(doc.get_data(), n)) continue;
      SearchResult r;
      r.name = pathBaseName(n.path);
      r.score = it.get_weight();
      r.pinned = n.pinned;
      if (highlight && (snippets < 0 || out.size() < static_cast<std::size_t>(snippets))) {
        // Xapian interleaves the ids of combined databases: with two of them, id 5 gives (5 - 1) %
        // 2 = 0, the first, and id 6 gives the second. The order of subs must therefore be the
        // order of add_database.
        r.snippet = snippetOf(contentOf((*it - 1) % subs.size(), n.path), n, *highlight);
      }
      // Moved last, because the name and the snippet above still read the path and tags from n.
      r.path = std::move(n.path);
      r.tags = std::move(n.tags);
      out.push_back(std::move(r));
    }
  } catch (const Xapian::Error& e) {
    return engineError(e);
  }
  return out;
}

std::size_t sizeOf(int limit) { return static_cast<std::size_t>(limit <= 0 ? kDefaultLimit : limit); }

}  // namespace

namespace {

// Cuts at a character boundary. If a three-byte character fills bytes 1023 to 1025, byte 1024 is a
// continuation byte, so the cut steps back to 1023 and drops the character whole.
std::string_view cappedQuery(std::string_view query) {
  std::string_view capped = query;
  if (capped.size() > kMaxQueryBytes) {
    std::size_t cut = kMaxQueryBytes;
    while (cut > 0 && (static_cast<unsigned char>(capped[cut]) & 0xC0) == 0x80) --cut;
    capped = capped.substr(0, cut);
  }
  return capped;
}

Highlight highlightOf(const std::vector<QueryWord>& words, std::string_view capped) {
  Highlight h;
  h.tagText = capped;
  // Pairs of a katakana word are no words of the text: the highlighter
  // finds the word inside longer runs itself.
  for (const QueryWord& w : words) h.terms.insert(w.term);
  return h;
}

}  // namespace

// The query is built before the lock is taken, so word analysis does not hold up other callers;
// the search and the reading of note texts for snippets run under it.
Result<std::vector<SearchResult>> SearchService::runTextSearch(std::string_view query, int limit, bool withEnc,
                                                               int snippets) {
  std::string_view capped = cappedQuery(query);
  // The user's words become plain terms: no query syntax is interpreted. A
  // katakana word matches itself or, inside a longer run, its pairs side by side.
  std::vector<QueryWord> words = queryWords(capped, kMaxQueryBytes, kMaxQueryTerms);
  auto match = [](const QueryWord& w, std::string_view prefix) {
    Xapian::Query whole(std::string(prefix) + w.term);
    if (w.pieces.empty()) return whole;
    // The pairs one position apart each, in order.
    std::vector<Xapian::Query> pieces;
    for (const auto& p : w.pieces) pieces.emplace_back(std::string(prefix) + p);
    // The window equals the number of pairs, which leaves no room for a gap between them.
    return Xapian::Query(Xapian::Query::OP_OR, whole,
                         Xapian::Query(Xapian::Query::OP_PHRASE, pieces.begin(), pieces.end(),
                                       static_cast<Xapian::termcount>(pieces.size())));
  };
  std::vector<Xapian::Query> subs;
  // All subqueries are joined by OR: two words give two for the body, two for the name and one for
  // the whole query as a tag. A note needs to match just one, and more matches rank it higher.
  for (const auto& w : words) subs.push_back(match(w, ""));
  for (const auto& w : words) subs.push_back(match(w, kNamePrefix));
  if (!capped.empty()) subs.emplace_back(tagTerm(capped));
  Xapian::Query q(Xapian::Query::OP_OR, subs.begin(), subs.end());
  const Highlight highlight = highlightOf(words, capped);

  std::unique_lock lk(mu_);
  awaitEvictionLocked(lk);
  // Tested after the wait, which is handed the lock and may let it go, so the state could have
  // changed.
  if (!open_) return ErrNotOpen;
  if (!engine_->disk && !withEnc) return std::vector<SearchResult>{};
  const std::vector<Xapian::Database> dbs = engine_->subs(withEnc);
  return collect(dbs, q, sizeOf(limit), &highlight, snippets, [&](std::size_t sub, const std::string& path) {
    return contentLocked(engine_->isInMemory(sub, dbs.size()), path);
  });
}

// Failures give an empty text and not an error, so one unreadable note does not spoil a whole
// search.
std::string SearchService::contentLocked(bool inMemory, const std::string& path) {
  // An encrypted note's text is kept in memory with its document.
  if (inMemory) {
    try {
      return engine_->mem->get_metadata(idTerm(path));
    } catch (const Xapian::Error&) {
      return {};
    }
  }
  // A plain note's text is the vault's own: the on-disk index keeps only
  // its words. A note encrypted since gives none.
  auto f = opts_.readNote(path, canonicalVault_);
  if (!f || f->encrypted) return {};
  return noteFromText(path, std::move(f->text), opts_.parseFrontMatter).content;
}

Result<std::vector<SearchResult>> SearchService::Search(std::string_view query, int limit, int snippets) {
  return runTextSearch(query, limit, true, snippets);
}

Result<std::vector<SearchResult>> SearchService::SearchExcludingEncrypted(std::string_view query, int limit) {
  // A negative count asks for a snippet on each hit.
  return runTextSearch(query, limit, false, -1);
}

// Returns one entry per path in the order given, empty for a path that is not indexed, so the
// caller can match them by position. The query is cut and analysed as in runTextSearch, which
// makes the highlights agree with a search for the same words.
Result<std::vector<std::string>> SearchService::Snippets(std::string_view query,
                                                         const std::vector<std::string>& paths) {
  std::string_view capped = cappedQuery(query);
  const Highlight highlight = highlightOf(queryWords(capped, kMaxQueryBytes, kMaxQueryTerms), capped);
  std::vector<std::string> out;
  out.reserve(paths.size());
  std::unique_lock lk(mu_);
  awaitEvictionLocked(lk);
  if (!open_) return ErrNotOpen;
  try {
    const std::vector<Xapian::Database> dbs = engine_->subs(true);
    for (const auto& path : paths) {
      std::string id = idTerm(path);
      std::string snippet;
      for (std::size_t sub = 0; sub < dbs.size(); ++sub) {
        auto pl = dbs[sub].postlist_begin(id);
        if (pl == dbs[sub].postlist_end(id)) continue;
        NoteIndex n;
        if (decodeNote(dbs[sub].get_document(*pl).get_data(), n)) {
          snippet = snippetOf(contentLocked(engine_->isInMemory(sub, dbs.size()), path), n, highlight);
        }
        // The note's document has been found, so the remaining database need not be asked.
        break;
      }
      out.push_back(std::move(snippet));
    }
  } catch (const Xapian::Error& e) {
    return engineError(e);
  }
  return out;
}

Result<std::vector<SearchResult>> SearchService::SearchByTag(std::string_view tag, int limit) {
  Xapian::Query q(tagTerm(tag));
  std::unique_lock lk(mu_);
  awaitEvictionLocked(lk);
  if (!open_) return ErrNotOpen;
  // Without a highlight collect leaves snippets empty and does not call the content function,
  // which is why an empty one may be passed.
  return collect(engine_->subs(true), q, sizeOf(limit), nullptr, 0, {});
}

Result<std::vector<SearchResult>> SearchService::GetPinnedNotes() {
  Xapian::Query q(kPinnedTerm);
  std::unique_lock lk(mu_);
  awaitEvictionLocked(lk);
  if (!open_) return ErrNotOpen;
  return collect(engine_->subs(true), q, kPinnedLimit, nullptr, 0, {});
}

// Counts come from the term lists of both databases together, so no note is read. A tag's count is
// the number of documents that carry it.
Result<std::vector<TagCount>> SearchService::ListTags() {
  std::vector<TagCount> out;
  {
    std::unique_lock lk(mu_);
    awaitEvictionLocked(lk);
    if (!open_) return ErrNotOpen;
    try {
      Xapian::Database db = engine_->combined(true);
      for (auto it = db.allterms_begin(kTagPrefix); it != db.allterms_end(kTagPrefix); ++it) {
        out.push_back({(*it).substr(2), static_cast<std::int64_t>(it.get_termfreq())});
      }
      // Tags too long for a term: the text comes from a document carrying it.
      for (auto it = db.allterms_begin(kLongTagPrefix); it != db.allterms_end(kLongTagPrefix); ++it) {
        std::string term = *it;
        // One document is enough, as each one with this term holds the full tag; hashing its tags
        // again shows which of them it is.
        auto pl = db.postlist_begin(term);
        if (pl == db.postlist_end(term)) continue;
        NoteIndex n;
        if (!decodeNote(db.get_document(*pl).get_data(), n)) continue;
        for (const auto& t : n.tags) {
          if (tagTerm(t) == term) {
            out.push_back({t, static_cast<std::int64_t>(it.get_termfreq())});
            break;
          }
        }
      }
    } catch (const Xapian::Error& e) {
      return engineError(e);
    }
  }
  // Highest count first, ties by name, so the order is the same on each call: c with 5, then a and
  // b with 3 each.
  std::sort(out.begin(), out.end(), [](const TagCount& a, const TagCount& b) {
    return a.count != b.count ? a.count > b.count : a.tag < b.tag;
  });
  if (out.size() > kMaxTags) out.resize(kMaxTags);
  return out;
}

// Asks the writable database itself, so writes not yet committed are seen as well.
bool SearchService::inDiskIndexForTest(const std::string& path) {
  std::lock_guard lk(mu_);
  return engine_->disk && engine_->disk->term_exists(idTerm(path));
}

bool SearchService::inMemoryIndexForTest(const std::string& path) {
  std::lock_guard lk(mu_);
  return engine_->mem && engine_->mem->term_exists(idTerm(path));
}

}  // namespace zz::search

namespace nlohmann {
// Replaces the library's own handling of vectors, which would write an empty list as []; here it
// becomes null.
void adl_serializer<std::vector<zz::search::SearchResult>>::to_json(zz::Json& j,
                                                                    const std::vector<zz::search::SearchResult>& v) {
  if (v.empty()) {
    j = nullptr;
    return;
  }
  j = zz::Json::array();
  for (const auto& r : v) {
    zz::Json e;
    zz::search::to_json(e, r);
    j.push_back(std::move(e));
  }
}

}  // namespace nlohmann
