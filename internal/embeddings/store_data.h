#pragma once
// The store's records as it keeps them: chunk text and lines per record, the
// vectors of all records packed in large blocks, so that a query streams
// through memory instead of starting over at every chunk's own allocation.
// Internal to the store; nothing outside this folder includes it.

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/fs.h"
#include "base/parallel.h"

namespace zz::embeddings {

// Blocks of floats that never move; a vector lies whole in one block. Space
// of replaced or removed vectors is only counted until compact() copies the
// live vectors into fresh blocks.
class VectorArena {
 public:
  // Room for n floats, contiguous.
  float* allocate(std::size_t n);
  // Makes the next n floats come from one block: a new one of that size
  // when the current block has not the room.
  void reserve(std::size_t n);
  // The vector of n floats at p is no longer used.
  void release(std::size_t n) {
    live_ -= n;
    dead_ += n;
  }
  std::size_t live() const { return live_; }
  std::size_t dead() const { return dead_; }

 private:
  struct Block {
    std::unique_ptr<float[]> data;
    std::size_t cap = 0;
    std::size_t used = 0;
  };
  std::vector<Block> blocks_;
  std::size_t live_ = 0;
  std::size_t dead_ = 0;
};

struct StoredChunk {
  int Index = 0;
  std::string Heading;
  std::string Content;
  int StartLine = 0;
  int EndLine = 0;
  const float* vec = nullptr;  // in the arena
  std::uint32_t dims = 0;
  double normSq = 0;  // of the vector, in double, for the cosine
  std::span<const float> vector() const { return {vec, dims}; }
};

struct StoredRecord {
  std::string Hash;
  std::string Model;
  std::vector<StoredChunk> Chunks;
};

struct StoreData {
  std::map<std::string, StoredRecord, std::less<>> records;  // byte order of paths
  VectorArena arena;
  std::size_t chunks = 0;  // in all records

  // Copies the vector into the arena and fills the chunk's vector fields.
  void placeVector(StoredChunk& c, std::span<const float> v);
  // Replaces (or adds) a record; the old record's vectors are released.
  void put(std::string path, StoredRecord r);
  // Removes a record, releasing its vectors.
  void erase(std::map<std::string, StoredRecord, std::less<>>::iterator it);
  // Copies every live vector into fresh blocks in path order once more than
  // half of the arena is dead space.
  void compactIfSparse();
};

// What a query walks: every record that has chunks, in the order their
// vectors lie in the arena, and their chunks beside them in one array. Built
// from the records after a change, on the next query; valid while the store
// holds the generation it was built from.
struct ScanIndex {
  struct Record {
    const std::string* path;
    std::uint32_t first;  // into chunks
    std::uint32_t count;
    std::uint32_t model;  // into models
  };
  struct Chunk {
    const float* vec;
    double normSq;
    std::uint32_t dims;
    const StoredChunk* chunk;
  };
  std::uint64_t gen = 0;
  std::vector<Record> records;
  std::vector<Chunk> chunks;
  std::vector<std::string> models;  // the distinct models of the records
};
std::shared_ptr<const ScanIndex> buildScanIndex(const StoreData& d, std::uint64_t gen);

// embeddings.json of the records, in path order, after `head` (see
// storeHead), in segments that worker threads encode while the caller takes
// them in order to write them. The records must not change until
// finished() (or the encoder's end).
class StoreEncoder {
 public:
  StoreEncoder(const StoreData& d, std::string head);
  ~StoreEncoder();  // waits for the workers
  StoreEncoder(const StoreEncoder&) = delete;
  StoreEncoder& operator=(const StoreEncoder&) = delete;

  std::size_t size() const { return segs_.size(); }
  // Segment i, once encoded; each is taken once, in any order.
  std::string take(std::size_t i);
  // Every segment is encoded: the records are no longer read.
  bool finished();

 private:
  void work();
  std::string encode(std::size_t i) const;

  std::string head_;
  std::vector<std::map<std::string, StoredRecord, std::less<>>::const_iterator> its_;
  std::vector<std::size_t> bounds_;   // segment i holds records [bounds_[i], bounds_[i + 1])
  std::atomic<std::size_t> next_{0};  // the next segment a worker claims
  // Guards segs_, ready_, encoded_ and running_. Leaf lock.
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> segs_;
  std::vector<char> ready_;
  std::size_t encoded_ = 0;
  int running_ = 0;
  // Last, so that it joins the workers before the rest goes.
  std::optional<base::WorkerTeam> team_;
};

// A file's bytes with room behind them for the parser to read past the end.
struct FileBytes {
  std::unique_ptr<char[]> data;
  std::size_t size = 0;
  std::size_t capacity = 0;
};
// Errors carry the errno (base::isNotExist tells a missing file).
Result<FileBytes> readFileBytes(const std::filesystem::path& path);
// The version of embeddings.json's object form.
inline constexpr int kStoreVersion = 2;
// How a store file was written: the older array with its vectors as
// numbers, or the object form naming its vector file.
enum class StoreForm { kInline, kBinary };
// Parses a store file into `into` (which must be empty), reading the vector
// file it names from `folder`.
Result<StoreForm> decodeStore(const FileBytes& file, const std::filesystem::path& folder, StoreData& into);

// A name the store gives its vector files: "embeddings-", hex digits, ".f32".
bool isVectorFileName(std::string_view name);
// The text of embeddings.json before its first record.
std::string storeHead(std::string_view vectorFile, std::size_t floats);
// The floats of every vector, and the vector file's bytes: every chunk's
// vector in the order the encoder writes the records.
std::size_t floatCount(const StoreData& d);
Result<> writeVectors(const StoreData& d, base::AtomicFileWriter& w);

}  // namespace zz::embeddings
