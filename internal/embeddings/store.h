#pragma once
// The chunk embeddings of one vault: for every indexed note the hash of the
// text that was embedded, the model that embedded it, and its chunks with
// their vectors. The map in memory is authoritative; it is mirrored to
// embeddings.json in the vault's .zedizedu folder (the records and their
// texts) and the vector file it names beside it (the vectors as float32).
//
// Changes only mark the store dirty: the owner writes it with Flush at most
// every few seconds, when another vault opens and at shut-down, so a pass or
// a burst of edits never rewrites a file of hundreds of MB per note. A failed
// write leaves the store dirty and the next Flush tries again.
//
// Records made by another model than the caller's never match a query and
// count as pending. A record without a model (from the older whole-note
// format, or written before records carried one) is pending too but still
// matches queries of its vector's length until it is re-embedded.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::embeddings {

namespace fs = std::filesystem;

inline constexpr const char* kStoreFile = "embeddings.json";
inline constexpr std::string_view kDocPathPrefix = "gdoc://";

struct ChunkEmbedding {
  int Index = 0;        // the chunk's number within its note (not its list position)
  std::string Heading;  // heading path with the note's context prefix
  std::string Content;  // the chunk's text, without the heading
  int StartLine = 0;    // 1-based body lines
  int EndLine = 0;
  std::vector<float> Vector;
  bool operator==(const ChunkEmbedding&) const = default;
};

struct EmbeddingRecord {
  std::string Path;
  std::string Hash;   // 64 hex digits; empty for a legacy record waiting for migration
  std::string Model;  // the embedding model that made the vectors; empty when unknown
  std::vector<ChunkEmbedding> Chunks;
  bool operator==(const EmbeddingRecord&) const = default;
};

// One scored chunk, as the UI receives it.
struct SemanticSearchResult {
  std::string Path;
  std::string Name;  // the file name, or the title of a "gdoc://" path
  double Score = 0;  // cosine similarity
  int ChunkIndex = 0;
  std::string Heading;
  std::string Snippet;
  int StartLine = 0;
  int EndLine = 0;
  bool operator==(const SemanticSearchResult&) const = default;
};
void to_json(Json& j, const SemanticSearchResult& r);

// A stored chunk as a query's filter sees it; valid during the call.
struct ChunkView {
  int Index = 0;
  std::string_view Heading;
  std::string_view Content;
  int StartLine = 0;
  int EndLine = 0;
  std::span<const float> Vector;
};

// Keeps a chunk (true) or drops it from a query. Called from several
// threads at once while a query runs.
using ChunkFilter = std::function<bool(const std::string& path, const ChunkView& chunk)>;

// SHA-256 of the text's bytes, 64 lowercase hex digits.
std::string contentHash(std::string_view text);
// The cosine of the angle between a and b, accumulated in double; 0 when
// either is empty or zero, or their lengths differ.
double cosineSimilarity(const std::vector<float>& a, const std::vector<float>& b);
// The preview shown with a hit: leading blank and heading lines skipped,
// white space collapsed, at most 180 code points and then "…".
std::string chunkSnippet(std::string_view content);
// The last element of a note path, or the title of a "gdoc://" path.
std::string noteName(std::string_view path);

struct StoreData;
struct ScanIndex;

class EmbeddingStore {
 public:
  // The placeholder that stands before any vault is open: no file, no
  // records. Flush and Save fail on it.
  EmbeddingStore();
  // The store of the vault at `vault`, kept in .zedizedu/embeddings.json.
  explicit EmbeddingStore(fs::path vault);
  EmbeddingStore(const EmbeddingStore&) = delete;
  EmbeddingStore& operator=(const EmbeddingStore&) = delete;
  ~EmbeddingStore();

  const fs::path& path() const { return path_; }

  // Replaces the records with the file's. A missing file gives an empty
  // store; an unreadable or damaged file (or vector file) is an error and
  // changes nothing. Whole-note records of the older format become one
  // chunk each, with an empty hash. Afterwards the store is clean, unless
  // the file had its vectors written out as numbers: the next Flush writes
  // it in the current form.
  Result<> Load();
  // Writes the file now (even when nothing changed); the store is then
  // clean unless it changed meanwhile.
  Result<> Save();
  // Writes the file when the store changed since its last write; true when
  // it wrote.
  Result<bool> Flush();
  bool Dirty() const;

  // True when a record for the path holds exactly this hash and model.
  bool upToDate(std::string_view path, std::string_view hash, std::string_view model) const;
  // True when the path's record is a legacy one (empty hash).
  bool hasLegacyRecord(std::string_view path) const;
  // Records that wait for re-embedding: legacy records (empty hash) and
  // records not made by `model`.
  int PendingMigration(std::string_view model) const;
  int Count() const;
  std::optional<EmbeddingRecord> Get(std::string_view path) const;
  // The chunk whose Index equals `index` (not the list position).
  std::optional<ChunkEmbedding> Chunk(std::string_view path, int index) const;

  // Replaces the path's record.
  void Upsert(std::string path, std::string hash, std::string model, std::vector<ChunkEmbedding> chunks);
  // Each returns whether it removed anything.
  bool Remove(std::string_view path);
  // The path's record and every record below it as a folder; a sibling
  // whose name merely begins with the same letters stays.
  bool RemoveSubtree(std::string_view path);
  // Removes every record whose path `encrypted` reports. The test runs
  // without the lock (it reads files); a record replaced meanwhile is
  // removed all the same, as its note was found encrypted.
  int EvictEncrypted(const std::function<bool(const std::string& path)>& encrypted);
  // Removes every record whose file no longer exists; "gdoc://" records
  // are never checked.
  int EvictMissing();
  // Removes every record whose path `drop` reports; the test runs without
  // the lock.
  int EvictWhere(const std::function<bool(const std::string& path)>& drop);

  // The nearest chunks to `query` by cosine similarity, best first: only
  // chunks of records of `model` (or of no known model) whose vector has
  // the query's length and scores above 0, none of `excludedPath`, at most
  // `perNoteCap` per note (0 or less: no cap), at most `limit` in all (0 or
  // less: no limit). Equal scores come in no defined order.
  std::vector<SemanticSearchResult> TopChunksFiltered(const std::vector<float>& query, std::string_view model,
                                                      int limit, std::string_view excludedPath, int perNoteCap,
                                                      const ChunkFilter& filter) const;
  std::vector<SemanticSearchResult> TopChunks(const std::vector<float>& query, std::string_view model, int limit,
                                              std::string_view excludedPath, int perNoteCap) const;
  // One chunk per note.
  std::vector<SemanticSearchResult> TopN(const std::vector<float>& query, std::string_view model, int limit,
                                         std::string_view excludedPath) const;

  // Threads a query may use; 0 (the default) picks by the number of chunks.
  void SetQueryThreads(int n) { queryThreads_ = n; }

 private:
  Result<> writeLocked(std::uint64_t& written);  // caller holds saveMu_
  void changed();                                // caller holds mu_ for writing

  fs::path vault_;
  fs::path path_;  // empty for the placeholder
  // Held across encoding and writing the file, so writes happen in the
  // order of the states they encode. Taken before mu_.
  std::mutex saveMu_;
  // Guards data_ and gen_. Queries and the encoding of a save share it;
  // changes take it alone. Leaf lock below saveMu_.
  mutable std::shared_mutex mu_;
  std::unique_ptr<StoreData> data_;
  std::uint64_t gen_ = 0;                   // bumped by every change
  std::atomic<std::uint64_t> savedGen_{0};  // the generation last written (or loaded)
  std::atomic<int> queryThreads_{0};
  // Guards scan_, the index the last query built. Taken while mu_ is held
  // shared; a leaf lock.
  mutable std::mutex scanMu_;
  mutable std::shared_ptr<const ScanIndex> scan_;
};

}  // namespace zz::embeddings
