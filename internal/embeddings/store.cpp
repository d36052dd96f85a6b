/*
 * Keeps note embeddings in memory, saves them to disk and answers similarity queries over them.
 * Records map a path to its chunks, whose vectors lie in a shared arena, so a chunk holds only a
 * pointer, which compaction may rewrite. Readers take mu_ shared and editors take it exclusively;
 * an edit raises gen_, which marks both the saved file and the cached scan index as out of date. A
 * query rebuilds that index if needed, scores its chunks, on several threads when there are many,
 * and copies out the best.
 */
#include "internal/embeddings/store.h"

#include <algorithm>
#include <cmath>

#include "base/digest.h"
#include "base/fs.h"
#include "base/parallel.h"
#include "base/text.h"
#include "internal/embeddings/chunker.h"
#include "internal/embeddings/kernel.h"
#include "internal/embeddings/store_data.h"
#include "internal/randhex/randhex.h"
#include "internal/vault/atomic.h"
#include "internal/vault/note_errors.h"

namespace zz::embeddings {

namespace {

constexpr std::size_t kSnippetRunes = 180;
// From this many chunks a query spreads over threads.
constexpr std::size_t kParallelFrom = 32768;
// Used for large stores when queryThreads_ sets no positive number.
constexpr int kDefaultThreads = 4;

// Blocks grow with the store: a small vault does not hold a large block.
constexpr std::size_t kMinBlockFloats = std::size_t{1} << 16;
constexpr std::size_t kMaxBlockFloats = std::size_t{1} << 24;  // 64 MB
// Below this much dead space the arena is never compacted.
constexpr std::size_t kCompactFrom = std::size_t{1} << 20;

// Copies the floats out of the arena, so the result outlives the lock and any compaction.
ChunkEmbedding materialize(const StoredChunk& c) {
  return ChunkEmbedding{c.Index,     c.Heading, c.Content,
                        c.StartLine, c.EndLine, std::vector<float>(c.vec, c.vec + c.dims)};
}

}  // namespace

void to_json(Json& j, const SemanticSearchResult& r) {
  j = Json{{"path", r.Path},       {"name", r.Name},       {"score", r.Score},         {"chunkIndex", r.ChunkIndex},
           {"heading", r.Heading}, {"snippet", r.Snippet}, {"startLine", r.StartLine}, {"endLine", r.EndLine}};
}

std::string contentHash(std::string_view text) { return base::Sha256Hex(text); }

double cosineSimilarity(const std::vector<float>& a, const std::vector<float>& b) {
  // cosineTo reads as many floats from b as the query has, so unequal lengths must stop here.
  if (a.empty() || a.size() != b.size()) return 0;
  return cosineTo(PreparedQuery(a), b.data(), normSquared(b));
}

// Makes room without counting anything as live; allocate does the counting when the floats are
// handed out.
void VectorArena::reserve(std::size_t n) {
  if (!blocks_.empty() && blocks_.back().cap - blocks_.back().used >= n) return;
  std::size_t cap = std::max(n, kMinBlockFloats);
  blocks_.push_back(Block{std::make_unique_for_overwrite<float[]>(cap), cap, 0});
}

// Hands out n uninitialized floats from the last block, or from a new one when they do not fit.
// New blocks double, from 65536 floats to 131072 and so on up to 16777216; a larger request gets a
// block of its own size. Blocks do not move when more are added, so earlier pointers stay valid.
float* VectorArena::allocate(std::size_t n) {
  live_ += n;
  if (n == 0) return nullptr;
  if (blocks_.empty() || blocks_.back().cap - blocks_.back().used < n) {
    std::size_t last = blocks_.empty() ? 0 : blocks_.back().cap;
    std::size_t cap = std::max({n, kMinBlockFloats, std::min(2 * last, kMaxBlockFloats)});
    blocks_.push_back(Block{std::make_unique_for_overwrite<float[]>(cap), cap, 0});
  }
  Block& b = blocks_.back();
  float* p = b.data.get() + b.used;
  b.used += n;
  return p;
}

// Copies v into the arena and points the chunk at it. An empty v leaves a null pointer with dims
// 0. The squared norm is stored so that queries need not compute it again.
void StoreData::placeVector(StoredChunk& c, std::span<const float> v) {
  float* p = arena.allocate(v.size());
  std::copy(v.begin(), v.end(), p);
  c.vec = p;
  c.dims = static_cast<std::uint32_t>(v.size());
  c.normSq = normSquared(v);
}

// Takes a record whose vectors placeVector has already put in this arena, and replaces any record
// at the same path whole.
void StoreData::put(std::string path, StoredRecord r) {
  chunks += r.Chunks.size();
  auto it = records.find(path);
  if (it == records.end()) {
    records.emplace(std::move(path), std::move(r));
    return;
  }
  for (const StoredChunk& c : it->second.Chunks) arena.release(c.dims);
  chunks -= it->second.Chunks.size();
  it->second = std::move(r);
  // Only now that the new record is in the map: compaction moves just the vectors it finds there,
  // and those of a record still outside would be left pointing into freed blocks.
  compactIfSparse();
}

// Leaves compaction to the caller, so that a loop can erase many records and compact once at the
// end.
void StoreData::erase(std::map<std::string, StoredRecord, std::less<>>::iterator it) {
  for (const StoredChunk& c : it->second.Chunks) arena.release(c.dims);
  chunks -= it->second.Chunks.size();
  records.erase(it);
}

void StoreData::compactIfSparse() {
  if (arena.dead() < kCompactFrom || arena.dead() < arena.live()) return;
  VectorArena fresh;
  // One block for all live vectors, in the order queries walk them.
  fresh.reserve(arena.live());
  for (auto& [_, r] : records) {
    for (StoredChunk& c : r.Chunks) {
      float* p = fresh.allocate(c.dims);
      std::copy(c.vec, c.vec + c.dims, p);
      c.vec = p;
    }
  }
  // The old blocks are freed here, after each chunk has been pointed at its copy.
  arena = std::move(fresh);
}

// Drops blank and heading lines only until the first line of text; later ones are kept and joined
// with spaces. A chunk of headings alone gives an empty snippet.
std::string chunkSnippet(std::string_view content) {
  std::string joined;
  bool started = false;
  std::size_t pos = 0;
  // The end position itself is allowed: after a final newline, pos equals the size and the last
  // line is empty.
  while (pos <= content.size()) {
    std::size_t nl = content.find('\n', pos);
    std::string_view line = content.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    if (started || !(base::TrimSpace(line).empty() || isHeadingLine(line))) {
      if (started) joined += ' ';
      joined.append(line);
      started = true;
    }
    if (nl == std::string_view::npos) break;
    pos = nl + 1;
  }
  std::string s = base::CollapseSpace(joined);
  // The limit counts runes, not bytes, so no character is cut in half; the ellipsis comes on top
  // of it.
  if (base::RuneCount(s) <= kSnippetRunes) return s;
  std::string out(base::TruncateRunes(s, kSnippetRunes));
  out += "\xE2\x80\xA6";  // …
  return out;
}

// For a path with the document prefix, the name is what follows the first slash after the prefix,
// or all the rest if there is none: "a/b/c" gives "b/c". Other paths give their file name.
std::string noteName(std::string_view path) {
  if (path.starts_with(kDocPathPrefix)) {
    std::string_view rest = path.substr(kDocPathPrefix.size());
    std::size_t slash = rest.find('/');
    return std::string(slash == std::string_view::npos ? rest : rest.substr(slash + 1));
  }
  return fs::path(path).filename().string();
}

EmbeddingStore::EmbeddingStore() : data_(std::make_unique<StoreData>()) {}

EmbeddingStore::EmbeddingStore(fs::path vault)
    : vault_(std::move(vault)), path_(vault::metaPath(vault_, kStoreFile)), data_(std::make_unique<StoreData>()) {}

EmbeddingStore::~EmbeddingStore() = default;

namespace {

// Removes the store's vector files other than `keep`: those of earlier
// writes, and of a write that failed before its index was in place.
void removeVectorFilesBut(const fs::path& dir, std::string_view keep) {
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) {
    const std::string name = e.path().filename().string();
    if (name != keep && isVectorFileName(name)) fs::remove(e.path(), ec);
  }
}

}  // namespace

// Reads and decodes without the lock, into a separate StoreData, so a failure leaves the present
// records untouched. A file that does not exist counts as an empty store.
Result<> EmbeddingStore::Load() {
  if (path_.empty()) return {};
  auto file = readFileBytes(path_);
  auto loaded = std::make_unique<StoreData>();
  StoreForm form = StoreForm::kBinary;
  if (!file) {
    if (!base::isNotExist(file.error())) return file.error();
  } else {
    auto decoded = decodeStore(*file, path_.parent_path(), *loaded);
    if (!decoded) return decoded.error().Wrap("read " + path_.string());
    form = *decoded;
  }
  std::unique_lock lk(mu_);
  data_ = std::move(loaded);
  // The cached scan index points into the data just replaced; the new generation makes the next
  // query rebuild it.
  ++gen_;
  // A store of the older form is written in the current one at the next
  // Flush.
  savedGen_ = form == StoreForm::kInline ? gen_ - 1 : gen_;
  return {};
}

// The caller holds saveMu_, and this takes mu_ itself. On success, written is the generation that
// went to disk.
Result<> EmbeddingStore::writeLocked(std::uint64_t& written) {
  if (path_.empty()) return Error(vault::ErrNoVaultOpen).Wrap("the embedding store has no file");
  // Segments are written while later ones are still being encoded; the
  // lock is given up as soon as the encoder no longer reads the records.
  TRY(vault::EnsureMetaDir(vault_));
  const fs::path dir = path_.parent_path();
  // A fresh name leaves the vector file of the present index intact until the new index has
  // replaced it.
  const std::string vectorFile = "embeddings-" + TRY(randhex::Generate(8)) + ".f32";
  std::shared_lock lk(mu_);
  written = gen_;
  base::AtomicFileWriter vectors = TRY(base::AtomicFileWriter::Create(dir / vectorFile));
  TRY(writeVectors(*data_, vectors));
  StoreEncoder enc(*data_, storeHead(vectorFile, floatCount(*data_)));
  base::AtomicFileWriter w = TRY(base::AtomicFileWriter::Create(path_));
  for (std::size_t i = 0; i < enc.size(); ++i) {
    std::string segment = enc.take(i);
    if (lk.owns_lock() && enc.finished()) lk.unlock();
    TRY(w.Write(segment));
  }
  // Covers an encoder with no segments, where the loop never runs. The commits below must not hold
  // up edits.
  if (lk.owns_lock()) lk.unlock();
  // The index names its vector file, so the vector file is on the disk
  // before the index that names it, and the index before the vector file
  // the old one named goes: after a crash the index on the disk always
  // finds its vectors.
  TRY(vectors.Commit(0600, true));
  TRY(w.Commit(0600, true));
  removeVectorFilesBut(dir, vectorFile);
  return {};
}

Result<> EmbeddingStore::Save() {
  // Saves must not overlap: the cleanup at the end of one would delete the vector file another is
  // writing its index for.
  std::lock_guard save(saveMu_);
  std::uint64_t written = 0;
  TRY(writeLocked(written));
  // Not gen_, which may have moved on since: if generation 7 was written and an Upsert made it 8
  // meanwhile, the store stays dirty.
  savedGen_ = written;
  return {};
}

Result<bool> EmbeddingStore::Flush() {
  std::lock_guard save(saveMu_);
  // Checked under saveMu_, so a Flush that waited for another save sees its result and does not
  // write the same data again.
  if (!Dirty()) return false;
  std::uint64_t written = 0;
  TRY(writeLocked(written));
  savedGen_ = written;
  return true;
}

bool EmbeddingStore::Dirty() const {
  std::shared_lock lk(mu_);
  return gen_ != savedGen_;
}

// The caller holds mu_ exclusively and calls this after its edit, before releasing the lock.
void EmbeddingStore::changed() { ++gen_; }

bool EmbeddingStore::upToDate(std::string_view path, std::string_view hash, std::string_view model) const {
  std::shared_lock lk(mu_);
  auto it = data_->records.find(path);
  return it != data_->records.end() && it->second.Hash == hash && it->second.Model == model;
}

// An empty hash marks a legacy record; upToDate cannot match it against a real hash.
bool EmbeddingStore::hasLegacyRecord(std::string_view path) const {
  std::shared_lock lk(mu_);
  auto it = data_->records.find(path);
  return it != data_->records.end() && it->second.Hash.empty();
}

// Counts records that lack a hash or come from another model, those with no model name included.
int EmbeddingStore::PendingMigration(std::string_view model) const {
  std::shared_lock lk(mu_);
  int n = 0;
  for (const auto& [_, r] : data_->records) {
    if (r.Hash.empty() || r.Model != model) ++n;
  }
  return n;
}

int EmbeddingStore::Count() const {
  std::shared_lock lk(mu_);
  return static_cast<int>(data_->records.size());
}

std::optional<EmbeddingRecord> EmbeddingStore::Get(std::string_view path) const {
  std::shared_lock lk(mu_);
  auto it = data_->records.find(path);
  if (it == data_->records.end()) return std::nullopt;
  EmbeddingRecord r{it->first, it->second.Hash, it->second.Model, {}};
  for (const StoredChunk& c : it->second.Chunks) r.Chunks.push_back(materialize(c));
  return r;
}

std::optional<ChunkEmbedding> EmbeddingStore::Chunk(std::string_view path, int index) const {
  std::shared_lock lk(mu_);
  auto it = data_->records.find(path);
  if (it == data_->records.end()) return std::nullopt;
  // Compares the stored Index, which need not equal the position in the list.
  for (const StoredChunk& c : it->second.Chunks) {
    if (c.Index == index) return materialize(c);
  }
  return std::nullopt;
}

// Moves the texts and copies the vectors. The lock is taken before the first placeVector, since
// that already changes the arena.
void EmbeddingStore::Upsert(std::string path, std::string hash, std::string model, std::vector<ChunkEmbedding> chunks) {
  std::unique_lock lk(mu_);
  StoredRecord r{std::move(hash), std::move(model), {}};
  r.Chunks.reserve(chunks.size());
  for (ChunkEmbedding& c : chunks) {
    StoredChunk sc{c.Index, std::move(c.Heading), std::move(c.Content), c.StartLine, c.EndLine};
    data_->placeVector(sc, c.Vector);
    r.Chunks.push_back(std::move(sc));
  }
  data_->put(std::move(path), std::move(r));
  changed();
}

bool EmbeddingStore::Remove(std::string_view path) {
  std::unique_lock lk(mu_);
  auto it = data_->records.find(path);
  // Nothing changed, so the generation stays and no needless save follows.
  if (it == data_->records.end()) return false;
  data_->erase(it);
  data_->compactIfSparse();
  changed();
  return true;
}

// Removes the path itself and all below it. "/v/a" and "/v/a/" both take "/v/a" and "/v/a/x.md"
// but leave "/v/ab.md", because the prefix ends in a separator.
bool EmbeddingStore::RemoveSubtree(std::string_view path) {
  std::string prefix(path);
  if (!prefix.empty() && prefix.back() == fs::path::preferred_separator) prefix.pop_back();
  std::string exact = prefix;
  prefix += fs::path::preferred_separator;
  std::unique_lock lk(mu_);
  auto& records = data_->records;
  bool removed = false;
  if (auto it = records.find(exact); it != records.end()) {
    data_->erase(it);
    removed = true;
  }
  // Paths below the folder sort together, right after the prefix.
  for (auto it = records.lower_bound(prefix); it != records.end() && it->first.starts_with(prefix);) {
    // The iterator steps on before its node is erased; erasing from a map leaves the other
    // iterators valid.
    data_->erase(it++);
    removed = true;
  }
  if (removed) {
    data_->compactIfSparse();
    changed();
  }
  return removed;
}

int EmbeddingStore::EvictEncrypted(const std::function<bool(const std::string& path)>& encrypted) {
  return EvictWhere(encrypted);
}

// Calls drop without holding the lock, on a copy of the paths, so a slow check such as a disk
// lookup does not block edits.
int EmbeddingStore::EvictWhere(const std::function<bool(const std::string& path)>& drop) {
  std::vector<std::string> paths;
  {
    std::shared_lock lk(mu_);
    for (const auto& [p, _] : data_->records) paths.push_back(p);
  }
  std::vector<std::string> gone;
  for (const std::string& p : paths) {
    if (drop(p)) gone.push_back(p);
  }
  int n = 0;
  std::unique_lock lk(mu_);
  for (const std::string& p : gone) {
    auto it = data_->records.find(p);
    // The record may have been removed while the lock was free.
    if (it == data_->records.end()) continue;
    data_->erase(it);
    ++n;
  }
  if (n > 0) {
    data_->compactIfSparse();
    changed();
  }
  return n;
}

int EmbeddingStore::EvictMissing() {
  return EvictWhere([](const std::string& p) {
    // Document paths are kept without a look at the disk.
    if (p.starts_with(kDocPathPrefix)) return false;
    std::error_code ec;
    // The link itself is examined, so a dangling symlink still counts as present. Errors other
    // than "not found" keep the record too.
    return fs::symlink_status(p, ec).type() == fs::file_type::not_found;
  });
}

namespace {

// Points into the store's records, so it is valid only while mu_ is held.
struct Candidate {
  double score;
  const std::string* path;
  const StoredChunk* chunk;
};

bool better(const Candidate& a, const Candidate& b) { return a.score > b.score; }

// The best `limit` (all when 0) of the candidates, sorted best first.
void keepBest(std::vector<Candidate>& c, std::size_t limit) {
  // Partitioning first means that only the kept candidates are sorted, not the whole list.
  if (limit > 0 && c.size() > limit) {
    std::nth_element(c.begin(), c.begin() + static_cast<std::ptrdiff_t>(limit), c.end(), better);
    c.resize(limit);
  }
  std::sort(c.begin(), c.end(), better);
}

// What all threads of one query share, read only.
struct Scan {
  const ScanIndex& index;
  const PreparedQuery& q;
  std::uint32_t model;          // the query's model, or none
  const std::string* excluded;  // the excluded record's path, or none
  // The most chunks one record may contribute; 0 sets no cap.
  std::size_t cap;
  std::size_t limit;
  const ChunkFilter& filter;
};

// Matches no model id in the index, so a query with an unknown model sees only the records that
// have none.
constexpr std::uint32_t kNoModel = UINT32_MAX;

// Scores the chunks of records [from, to) of the index. A record is scored
// whole by one call, so the per-note cap is applied here exactly.
void scoreRecords(const Scan& s, std::size_t from, std::size_t to, std::vector<Candidate>& out) {
  std::vector<Candidate> mine;
  const std::size_t dims = s.q.values.size();
  for (std::size_t i = from; i < to; ++i) {
    const ScanIndex::Record& r = s.index.records[i];
    // Records of another known model never match; records of none do.
    if (r.model != 0 && r.model != s.model) continue;
    // Comparing addresses is enough, as both point at keys of the same map.
    if (r.path == s.excluded) continue;
    mine.clear();
    for (std::uint32_t k = r.first; k < r.first + r.count; ++k) {
      const ScanIndex::Chunk& c = s.index.chunks[k];
      // A vector of another length cannot be compared, and cosineTo would read past the end of a
      // shorter one.
      if (c.dims != dims) continue;
      // The filter runs before the cap, so refused chunks do not use up a note's places. It may be
      // called from several threads at once.
      if (s.filter) {
        const StoredChunk& sc = *c.chunk;
        if (!s.filter(*r.path, ChunkView{sc.Index, sc.Heading, sc.Content, sc.StartLine, sc.EndLine, sc.vector()})) {
          continue;
        }
      }
      double score = cosineTo(s.q, c.vec, c.normSq);
      // Drops zero and negative scores, and NaN as well, which would break the ordering that the
      // sorts rely on.
      if (score > 0) mine.push_back({score, r.path, c.chunk});
    }
    if (s.cap > 0 && mine.size() > s.cap) keepBest(mine, s.cap);
    out.insert(out.end(), mine.begin(), mine.end());
    // Keep the working set small on large stores.
    if (s.limit > 0 && out.size() > 4 * s.limit + 1024) keepBest(out, s.limit);
  }
  // The trims along the way lose nothing: a candidate is dropped only when limit others score at
  // least as well. With a limit of 10 they start above 1064 candidates.
  keepBest(out, s.limit);
}

}  // namespace

// Flattens the records into two arrays that point into d, so the result may be read only under mu_
// and while its generation is still gen_.
std::shared_ptr<const ScanIndex> buildScanIndex(const StoreData& d, std::uint64_t gen) {
  auto idx = std::make_shared<ScanIndex>();
  idx->gen = gen;
  idx->models.push_back("");  // id 0: no known model
  std::vector<std::pair<const float*, const std::pair<const std::string, StoredRecord>*>> order;
  order.reserve(d.records.size());
  for (const auto& entry : d.records) {
    // Records without chunks are left out, so the index may hold fewer records than the store.
    if (entry.second.Chunks.empty()) continue;
    // The first vector that is not null stands for the record; a record with none sorts to the
    // front.
    const float* at = nullptr;
    for (const StoredChunk& c : entry.second.Chunks) {
      if (c.vec) {
        at = c.vec;
        break;
      }
    }
    order.emplace_back(at, &entry);
  }
  // Walking records in the order of their vectors in memory reads the arena
  // front to back, whatever order the notes were embedded in.
  std::sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  idx->records.reserve(order.size());
  idx->chunks.reserve(d.chunks);
  for (const auto& [_, entry] : order) {
    const auto& [path, r] = *entry;
    std::uint32_t model = 0;
    if (!r.Model.empty()) {
      auto m = std::find(idx->models.begin(), idx->models.end(), r.Model);
      // Taken before push_back, which would invalidate m. For a new name m is the end, so the id
      // is the position it is about to get: with two names present, 2.
      model = static_cast<std::uint32_t>(m - idx->models.begin());
      if (m == idx->models.end()) idx->models.push_back(r.Model);
    }
    idx->records.push_back(
        {&path, static_cast<std::uint32_t>(idx->chunks.size()), static_cast<std::uint32_t>(r.Chunks.size()), model});
    for (const StoredChunk& c : r.Chunks) idx->chunks.push_back({c.vec, c.normSq, c.dims, &c});
  }
  return idx;
}

std::vector<SemanticSearchResult> EmbeddingStore::TopChunksFiltered(const std::vector<float>& query,
                                                                    std::string_view model, int limit,
                                                                    std::string_view excludedPath, int perNoteCap,
                                                                    const ChunkFilter& filter) const {
  std::vector<SemanticSearchResult> results;
  if (query.empty()) return results;
  PreparedQuery q(query);
  if (q.normSq == 0) return results;

  // Held until the results are copied, since the index and the candidates point into the records.
  std::shared_lock lk(mu_);
  std::shared_ptr<const ScanIndex> index;
  {
    // Several queries can hold mu_ shared at once, so the cached index needs its own lock. gen_
    // cannot change meanwhile, as edits need mu_ exclusively.
    std::lock_guard scan(scanMu_);
    if (!scan_ || scan_->gen != gen_) scan_ = buildScanIndex(*data_, gen_);
    index = scan_;
  }
  std::uint32_t modelId = kNoModel;
  // Skips id 0, so an empty model name also ends up as kNoModel.
  if (auto m = std::find(index->models.begin() + 1, index->models.end(), model); m != index->models.end()) {
    modelId = static_cast<std::uint32_t>(m - index->models.begin());
  }
  const std::string* excluded = nullptr;
  if (!excludedPath.empty()) {
    if (auto it = data_->records.find(excludedPath); it != data_->records.end()) excluded = &it->first;
  }
  Scan s{*index,
         q,
         modelId,
         excluded,
         perNoteCap > 0 ? static_cast<std::size_t>(perNoteCap) : 0,
         limit > 0 ? static_cast<std::size_t>(limit) : 0,
         filter};

  const std::size_t total = index->chunks.size();
  const std::size_t nrec = index->records.size();
  int threads = queryThreads_.load();
  if (threads <= 0) threads = total >= kParallelFrom ? kDefaultThreads : 1;
  // No more threads than records, and still one when the index is empty.
  threads = std::max(1, std::min<int>(threads, static_cast<int>(nrec)));

  std::vector<Candidate> best;
  if (threads == 1) {
    scoreRecords(s, 0, nrec, best);
  } else {
    // Runs of whole records with about the same number of chunks, a few
    // per thread: a thread that starts late leaves its share to the others.
    const std::size_t runs = static_cast<std::size_t>(threads) * 4;
    std::vector<std::size_t> bounds{0};
    for (std::size_t t = 1; t < runs; ++t) {
      // With 1000 chunks and 8 runs the goals are 125, 250 and so on, and each bound is the first
      // record starting at or after its goal. One very long record can make neighbouring bounds
      // equal, which gives an empty run.
      std::size_t goal = total * t / runs;
      auto at = std::partition_point(index->records.begin(), index->records.end(),
                                     [&](const ScanIndex::Record& r) { return r.first < goal; });
      bounds.push_back(std::max(bounds.back(), static_cast<std::size_t>(at - index->records.begin())));
    }
    bounds.push_back(nrec);
    std::atomic<std::size_t> next{0};
    // Each worker fills its own list, so adding candidates needs no lock.
    std::vector<std::vector<Candidate>> parts(static_cast<std::size_t>(threads));
    (void)ParallelFor(Context::Background(), parts.size(), threads, [&](std::size_t t) {
      // The atomic counter gives each run to one worker only.
      for (std::size_t run; (run = next++) < runs;) scoreRecords(s, bounds[run], bounds[run + 1], parts[t]);
    });
    // Each part is already cut to the limit and no record spans two runs, so merging and trimming
    // once more gives the overall best.
    for (auto& p : parts) best.insert(best.end(), p.begin(), p.end());
    keepBest(best, s.limit);
  }

  results.reserve(best.size());
  for (const Candidate& c : best) {
    results.push_back(SemanticSearchResult{*c.path, noteName(*c.path), c.score, c.chunk->Index, c.chunk->Heading,
                                           chunkSnippet(c.chunk->Content), c.chunk->StartLine, c.chunk->EndLine});
  }
  return results;
}

std::vector<SemanticSearchResult> EmbeddingStore::TopChunks(const std::vector<float>& query, std::string_view model,
                                                            int limit, std::string_view excludedPath,
                                                            int perNoteCap) const {
  return TopChunksFiltered(query, model, limit, excludedPath, perNoteCap, nullptr);
}

std::vector<SemanticSearchResult> EmbeddingStore::TopN(const std::vector<float>& query, std::string_view model,
                                                       int limit, std::string_view excludedPath) const {
  // A cap of 1 leaves each note only its best chunk, so no note appears twice.
  return TopChunksFiltered(query, model, limit, excludedPath, 1, nullptr);
}

}  // namespace zz::embeddings
