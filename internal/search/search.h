#pragma once
// The vault's full-text index: an on-disk index of plain notes under
// <vault>/.zedizedu/textindex and an in-memory index of encrypted notes
// (filled with their decrypted text while the vault is unlocked), searched
// together or the on-disk one alone. The engine stays behind this header.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <variant>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"

struct stat;

namespace zz::search {

namespace fs = std::filesystem;

inline constexpr Sentinel ErrServiceClosed{"search service closed"};
inline constexpr Sentinel ErrNotOpen{"search index not open"};
inline constexpr Sentinel ErrRefuseRemoval{"refusing to remove a search index outside <vault>/.zedizedu/textindex"};
inline constexpr Sentinel ErrNotRegularNote{"not a regular file inside the vault; links are not indexed"};

// The answer of the bound search operations while there is no service.
inline constexpr const char* kUnavailableMessage = "search index is unavailable in this session";

// The name of the purge marker inside the index folder.
inline constexpr const char* kPurgeMarker = ".plaintext-purged-v1";
// Inside the index folder while a compaction is owed: the text of a note
// that became encrypted may still sit in the database's free blocks. Written
// and flushed before the deletion that makes it owed returns; the next
// opening compacts when it finds it (the compacted folder has none).
inline constexpr const char* kPurgeOwedMarker = ".purge-owed";

// A front-matter value as the index sees it: text, a list of texts, a
// boolean, or anything else (monostate).
using FrontMatterValue = std::variant<std::monostate, std::string, std::vector<std::string>, bool>;
using FrontMatterMap = std::map<std::string, FrontMatterValue, std::less<>>;

struct ParsedNote {
  FrontMatterMap keys;  // empty when the note has no front matter
  std::string body;     // the text after the front matter; the whole text without one
};

// Splits a note's text into its front-matter keys and its body.
using FrontMatterParser = std::function<ParsedNote(std::string_view text)>;

// A front-matter value given as JSON (a text, an array of texts, a boolean;
// anything else is monostate), for adapting a key map of JSON values.
FrontMatterValue frontMatterValueFromJson(const Json& v);

// The vault's front-matter reader in the form the index takes.
ParsedNote parseVaultFrontMatter(std::string_view text);

// The service's own unlocked-key cache: what indexing encrypted notes needs.
class KeyCache {
 public:
  virtual ~KeyCache() = default;
  // The plain text of an armored message, using the private key file and
  // the passphrase (the key is unwrapped once and then kept).
  virtual Result<std::string> decryptMessage(const fs::path& keyFile, std::string_view armored,
                                             std::string_view passphrase) = 0;
  // Unwraps and keeps the key; its error when the passphrase is wrong.
  virtual Result<> entities(const fs::path& keyFile, std::string_view passphrase) = 0;
  virtual void clear() = 0;
};

// The tags of a note from its front-matter keys.
std::vector<std::string> extractTags(const FrontMatterMap& keys);

struct SearchResult {
  std::string path;
  std::string name;
  std::string snippet;
  double score = 0;
  std::vector<std::string> tags;  // null in JSON when empty
  bool pinned = false;
};

struct TagCount {
  std::string tag;
  std::int64_t count = 0;
};

void to_json(Json& j, const SearchResult& r);
void to_json(Json& j, const TagCount& t);

// The document of one note, as stored in the index.
struct NoteIndex {
  std::string path;
  std::string name;
  std::string content;
  std::vector<std::string> tags;
  bool pinned = false;
  std::string extension;
  std::string modtime;   // Unix nanoseconds as decimal text; empty when unknown
  std::string fileStat;  // "size:inode" of the indexed file; empty when unknown
};

// A note file as read for indexing.
struct NoteFile {
  std::string text;
  std::string modtime;   // Unix nanoseconds of the open file
  std::string fileStat;  // its "size:inode"
  bool encrypted = false;
};

// Reads a regular file inside the vault (canonicalVault empty: anywhere),
// refusing links with ErrNotRegularNote. Every note file the service reads
// is read through one of these.
using NoteReader = std::function<Result<NoteFile>(const std::string& path, const fs::path& canonicalVault)>;
Result<NoteFile> readNoteFile(const std::string& path, const fs::path& canonicalVault);

// The last path element (after the last slash), and the extension: the text
// from the last dot that follows the last slash or backslash, dot included.
std::string pathBaseName(std::string_view path);
std::string pathExtension(std::string_view path);

struct SearchOptions {
  FrontMatterParser parseFrontMatter = parseVaultFrontMatter;
  NoteReader readNote = readNoteFile;
  std::shared_ptr<KeyCache> keys;              // absent: encrypted notes indexed by name only
  std::chrono::milliseconds lockWait{10000};   // wait for the on-disk index's file lock
  std::chrono::milliseconds purgeDelay{2000};  // debounce of the on-disk compaction
  int commitEvery = 2000;                      // notes per commit during a whole-vault walk
  int bulkMin = 256;                           // changed notes from which a walk builds in parallel
  int bulkShardNotes = 0;                      // notes per shard of a parallel build; 0: sized by the workers
};

struct WalkCounts {
  int indexed = 0;
  int unchanged = 0;
};

class SearchService {
 public:
  // indexDir is <vault>/.zedizedu/textindex; empty for the service that is
  // never opened.
  explicit SearchService(fs::path indexDir, SearchOptions opts = {});
  ~SearchService();
  SearchService(const SearchService&) = delete;
  SearchService& operator=(const SearchService&) = delete;

  Result<> Open();
  Result<> IndexNote(const std::string& path);
  // `snippets`: how many of the first hits get their snippet (the rest
  // leave it empty, for Snippets to fill when they are shown); negative:
  // every hit.
  Result<std::vector<SearchResult>> Search(std::string_view query, int limit, int snippets = -1);
  Result<std::vector<SearchResult>> SearchExcludingEncrypted(std::string_view query, int limit);
  // The snippet Search builds for each path with this query, in order, over
  // both indexes; empty for a path the index does not hold.
  Result<std::vector<std::string>> Snippets(std::string_view query, const std::vector<std::string>& paths);
  Result<std::vector<SearchResult>> SearchByTag(std::string_view tag, int limit);
  Result<std::vector<SearchResult>> GetPinnedNotes();
  Result<std::vector<TagCount>> ListTags();
  bool servesOpenIndex(const fs::path& folder);

  Result<> IndexVault(const std::string& root);
  Result<> IndexVaultAsync(const std::string& root, std::function<void(Result<>)> done);
  Result<> IndexPath(const std::string& path);
  Result<> RemoveNote(const std::string& path);
  Result<> RemoveSubtree(const std::string& path);
  Result<> EvictEncrypted(const std::function<bool(const std::string&)>& test);
  // IndexVaultAsync's walk on a worker, evicting from the on-disk index as
  // EvictEncrypted does once the walk has read every note's metadata and
  // before it indexes any: `evicted` hears the eviction's outcome, `done`
  // the walk's. Searches, snippets, tags and pinned notes wait until the
  // eviction is over, so none finds a note by words it was indexed with
  // before it was encrypted.
  Result<> EvictEncryptedThenIndexAsync(const std::string& root, std::function<bool(const std::string&)> test,
                                        std::function<void(Result<>)> evicted, std::function<void(Result<>)> done);
  Result<> DiscardEncrypted();
  void SetVaultDir(const fs::path& vault);
  void SetPassphrase(std::string passphrase);
  void ClearPassphrase();
  Result<> WarmKeys();
  Result<> Close();

  // Changes the file watcher reports, handed over without waiting. One
  // background task applies them in the order given, taking whatever has
  // queued up meanwhile as one batch with one commit, so a burst of new
  // notes costs one commit rather than one per note while a lone change is
  // applied at once. Failures are logged; after Close nothing more is done.
  void QueueNote(const std::string& path);     // as IndexNote
  void QueuePath(const std::string& path);     // as IndexPath
  void QueueRemoval(const std::string& path);  // as RemoveSubtree
  // A walk as IndexVault, once the changes queued before it are applied;
  // done receives its result ("search service closed" when Close came
  // first).
  void QueueWalk(const std::string& root, std::function<void(Result<>)> done);
  // Waits until everything queued so far has been applied or dropped.
  void WaitForQueued();

  // For tests: whether the path's document is in the on-disk or the
  // in-memory index.
  bool inDiskIndexForTest(const std::string& path);
  bool inMemoryIndexForTest(const std::string& path);

 private:
  struct Engine;
  struct BuiltNote;  // a note's index document, built ahead of adding it

  Result<> openLocked();
  Result<> createIndexLocked();
  Result<> rebuildUnmarkedLocked(bool unmarked);
  void removeLeftovers();
  Result<> ensureEncIndexLocked();
  Result<> indexNoteLocked(const std::string& path, bool commit);
  Result<NoteIndex> buildDoc(const std::string& path, bool& encrypted);
  Result<std::string> decryptForIndex(std::string_view text);
  Result<> routeDocLocked(const BuiltNote& doc, bool encrypted, bool commit);
  // With keepEncrypted, the in-memory index of encrypted notes is left as it is.
  Result<> deleteFromAllLocked(const std::string& path, bool commit, bool keepEncrypted = false);
  // EvictEncrypted over both indexes, or with diskOnly over the on-disk one.
  Result<> evictEncrypted(const std::function<bool(const std::string&)>& test, bool diskOnly);
  Result<> removeNote(const std::string& path, bool commit);
  Result<std::vector<SearchResult>> runTextSearch(std::string_view query, int limit, bool withEnc, int snippets);
  // The content a snippet of the note's hit is built from; `inMemory`: the
  // hit is in the in-memory index.
  std::string contentLocked(bool inMemory, const std::string& path);
  Result<std::vector<std::string>> allIdsLocked(bool withEncrypted = true);
  // What the index holds of a note's file, the stat snapshot a walk
  // compares the vault with (modtime -1: none stored, so the note always
  // counts as changed), and what the walk found of it.
  struct StoredStat {
    long long modtime = -1;  // nanoseconds since the epoch
    long long size = -1;
    unsigned long long inode = 0;
    bool onDisk = false;  // held by the on-disk index
    enum class Seen : unsigned char { No, Unchanged, Changed } seen = Seen::No;
  };
  using StoredStats = std::unordered_map<std::string, StoredStat>;
  // A file's time, size and inode as the snapshot holds them.
  static StoredStat fileStat(const struct stat& st);
  // True when the file still has the stored time, size and inode.
  static bool sameFile(const StoredStat& stored, const StoredStat& file);
  // The stored times and stats by path; the in-memory index of encrypted
  // notes only with `withEncrypted`.
  StoredStats storedStats(bool withEncrypted = true);
  Result<> beginWork();
  void endWork();
  // The walk of the vault below root. `walked`, when given, is called with
  // the snapshot once every note's metadata is compared with it and before
  // any note is indexed.
  Result<> indexVaultWalk(const std::string& root, const std::function<void(const StoredStats&)>& walked = {});
  Result<> walkDir(const fs::path& dir, std::vector<std::string>& changed, WalkCounts& counts, StoredStats& stored);
  Result<> indexChanged(const std::vector<std::string>& changed, WalkCounts& counts);
  Result<> bulkIndex(const std::vector<std::string>& paths, std::vector<std::string>& serial, WalkCounts& counts);
  Result<> compactSwapLocked(const std::vector<fs::path>& extra);
  Result<> reconcile(const std::string& root, const StoredStats& stored, const std::vector<std::string>& changed);
  // Evicts those of ids that are gone or, tested, encrypted; a note the
  // walk found unchanged in the on-disk index is not tested.
  Result<> evictFrom(const std::vector<std::string>& ids, const StoredStats& stored,
                     const std::function<bool(const std::string&)>& test, bool diskOnly);
  Result<> removeBelow(const std::vector<std::string>& folders);

  struct QueuedChange {
    enum Kind { Note, Path, Removal, Walk } kind;
    std::string path;
    std::function<void(Result<>)> done;  // Walk only
  };
  void queueChange(QueuedChange c);
  void drainQueue();
  void applyBatch(std::deque<QueuedChange>& batch);
  void indexQueuedNotes(const std::vector<std::string>& paths);
  Result<> commitPendingLocked();
  void schedulePurgeLocked();
  // Records durably that a compaction is owed; false when that failed.
  bool markPurgeOwedLocked();
  void purgeLoop();
  Result<> purgeLocked();
  // Waits, with lk on mu_, until no eviction holds the readers back.
  void awaitEvictionLocked(std::unique_lock<std::mutex>& lk);

  SearchOptions opts_;
  Context ctx_ = Context::Background();  // shared by every walk; cancelled by Close
  CancelFunc cancel_;

  // Guards every field below and every use of the engine's objects, which
  // are not safe for concurrent use (so queries run one at a time). Lock
  // order: taken after the open-vault lock; the key cache's lock after it.
  std::mutex mu_;
  // EvictEncryptedThenIndexAsync evictions running; readers wait on
  // evictedCv_ (with mu_) until none is.
  int evicting_ = 0;
  std::condition_variable evictedCv_;
  std::unique_ptr<Engine> engine_;
  fs::path indexDir_;
  fs::path vaultDir_;
  fs::path canonicalVault_;
  bool open_ = false;
  bool closed_ = false;
  std::string passphrase_;
  int pendingWrites_ = 0;
  bool purgeScheduled_ = false;
  bool purgeOwedMarked_ = false;  // kPurgeOwedMarker is in the current index folder
  std::chrono::steady_clock::time_point purgeDue_;

  // Guards work_; taken alone or right after queueMu_.
  std::mutex workMu_;
  std::condition_variable workCv_;
  int work_ = 0;

  // Guards the fields below; never held while mu_ is taken or a queued
  // change runs, so handing over a change never waits for indexing.
  std::mutex queueMu_;
  std::condition_variable queueCv_;
  std::deque<QueuedChange> queue_;
  // Notes queued since the last change of another kind: queueing one of
  // them again adds nothing, as it is read when its turn comes.
  std::unordered_set<std::string> queuedNotes_;
  bool draining_ = false;           // a task is applying the queue
  bool queueClosed_ = false;        // Close ran
  std::uint64_t queuedCount_ = 0;   // changes ever queued
  std::uint64_t appliedCount_ = 0;  // of those, applied or dropped
};

}  // namespace zz::search

namespace nlohmann {
// No hits reach the UI as null rather than an empty list.
template <>
struct adl_serializer<std::vector<zz::search::SearchResult>> {
  static void to_json(zz::Json& j, const std::vector<zz::search::SearchResult>& v);
};
}  // namespace nlohmann
