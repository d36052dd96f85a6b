// The store on disk: embeddings.json, one compact JSON object naming the
// vector file and holding the records sorted by path with their chunks'
// texts, and that vector file beside it ("embeddings-<tag>.f32"), every
// chunk's vector as little-endian float32 in the records' order, so an
// unchanged store always gives the same bytes. Each chunk says how many
// numbers its vector has ("dims"); the vector file holds exactly their sum.
// The older form (one JSON array with every vector written out as numbers)
// is still read; the store then writes itself in this form once.
// Writing encodes runs of records side by side; reading walks the structure
// on demand and reads the vectors straight into the arena.

#include <emmintrin.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <optional>
#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "base/parallel.h"
#include "base/text.h"
#include "internal/embeddings/kernel.h"
#include "internal/embeddings/store.h"
#include "internal/embeddings/store_data.h"
#include "internal/jsonio/stream.h"

namespace zz::embeddings {

namespace {

void appendInt(std::string& out, long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

using RecordIt = std::map<std::string, StoredRecord, std::less<>>::const_iterator;

std::size_t estimate(const std::string& path, const StoredRecord& r) {
  std::size_t n = path.size() + r.Hash.size() + r.Model.size() + 64;
  for (const StoredChunk& c : r.Chunks) n += c.Heading.size() + c.Content.size() + 96;
  return n;
}

void appendRecord(std::string& out, const std::string& path, const StoredRecord& r) {
  out += "{\"path\":";
  base::AppendJsonString(out, path);
  out += ",\"hash\":";
  base::AppendJsonString(out, r.Hash);
  if (!r.Model.empty()) {
    out += ",\"model\":";
    base::AppendJsonString(out, r.Model);
  }
  out += ",\"chunks\":[";
  for (std::size_t k = 0; k < r.Chunks.size(); ++k) {
    const StoredChunk& c = r.Chunks[k];
    if (k > 0) out += ',';
    out += "{\"index\":";
    appendInt(out, c.Index);
    if (!c.Heading.empty()) {
      out += ",\"heading\":";
      base::AppendJsonString(out, c.Heading);
    }
    out += ",\"content\":";
    base::AppendJsonString(out, c.Content);
    out += ",\"startLine\":";
    appendInt(out, c.StartLine);
    out += ",\"endLine\":";
    appendInt(out, c.EndLine);
    if (c.dims > 0) {
      out += ",\"dims\":";
      appendInt(out, c.dims);
    }
    out += '}';
  }
  out += "]}";
}

// Reading. Every failure is a plain message naming what was wrong; the
// caller adds the file's name. The walk over the text ends a fault with
// jsonio::Fail and runs inside jsonio::Decode, which answers it with the
// same words.
constexpr std::string_view kMalformed = "malformed embeddings file";
using jsonio::StreamValue;

Error malformed(std::string_view what) { return Error(fmt::format("{}: {}", kMalformed, what)); }
[[noreturn]] void fail(std::string_view what) { jsonio::Fail({}, what); }

std::string readString(StreamValue& v, std::string_view key) {
  if (v.kind() != StreamValue::Kind::kString) fail(fmt::format("{} is not a string", key));
  return std::string(v.GetString());
}

int readInt(StreamValue& v, std::string_view key) {
  if (v.IsNumber()) {
    StreamValue::Number n = v.GetAnyNumber();
    if (n.kind == StreamValue::Kind::kInteger && n.integer >= INT32_MIN && n.integer <= INT32_MAX) {
      return static_cast<int>(n.integer);
    }
  }
  fail(fmt::format("{} is not an integer", key));
}

bool isJsonSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The numbers of a vector, "[" to "]", into `out` (room for `count`):
// nothing, or where the text stops being such a vector.
// Numbers are read from their text straight into float32: going through
// double first could round a value twice and change it.
const char* parseVector(const char* p, const char* end, float* out, std::size_t count) {
  ++p;  // '['
  while (p < end && isJsonSpace(*p)) ++p;
  std::size_t n = 0;
  if (p < end && *p == ']') return count == 0 ? nullptr : p;
  for (;;) {
    const char* digit = p < end && *p == '-' ? p + 1 : p;
    if (digit >= end || *digit < '0' || *digit > '9' || n == count) return p;
    auto r = std::from_chars(p, end, out[n]);
    if (r.ec != std::errc()) return p;
    ++n;
    p = r.ptr;
    while (p < end && isJsonSpace(*p)) ++p;
    if (p < end && *p == ',') {
      ++p;
      while (p < end && isJsonSpace(*p)) ++p;
      continue;
    }
    if (p < end && *p == ']' && n == count) return nullptr;
    return p;
  }
}

// What is wrong at `at`, where parseVector stopped short of `stop`.
std::string badNumber(const char* at, const char* stop) {
  std::string_view s(at, static_cast<std::size_t>(std::min<std::ptrdiff_t>(stop - at, 40)));
  return fmt::format("vector holds {} where a float32 number belongs", Quote(s));
}

// Commas in [p, end), sixteen bytes at a time: each match subtracts one
// from a byte lane (the compare gives all ones), and the lanes are summed
// before any can wrap.
std::size_t countCommas(const char* p, const char* end) {
  std::size_t n = 0;
  const __m128i comma = _mm_set1_epi8(',');
  while (end - p >= 16) {
    __m128i lanes = _mm_setzero_si128();
    for (int k = 0; k < 255 && end - p >= 16; ++k, p += 16) {
      __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(v, comma));
    }
    __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    n += static_cast<std::size_t>(_mm_cvtsi128_si64(sums)) +
         static_cast<std::size_t>(_mm_cvtsi128_si64(_mm_unpackhi_epi64(sums, sums)));
  }
  for (; p < end; ++p) n += *p == ',';
  return n;
}

// How many numbers lie between a vector's '[' and its ']'.
std::size_t countNumbers(const char* open, const char* close) {
  const char* first = open + 1;
  while (first < close && isJsonSpace(*first)) ++first;
  return first == close ? 0 : countCommas(open, close) + 1;
}

// A vector whose numbers are converted after the walk.
struct VectorJob {
  const char* begin;  // '['
  const char* end;    // its ']'
  float* dest;
  std::size_t count;
};

// A vector read from the vector file: the next `count` floats of it.
struct BinaryJob {
  float* dest;
  std::size_t count;
};

struct Walk {
  StoreData& d;
  const char* bufferEnd;
  std::vector<VectorJob> jobs;    // vectors written out as numbers (the older form)
  std::vector<BinaryJob> binary;  // vectors in the vector file, in its order
};

// No model answers vectors near this long; a larger count is damage.
constexpr int kMaxDims = 1 << 20;

// Notes the vector at v and sets aside its room in the arena. The parser is
// not asked for the numbers: it skips the array when the walk moves on.
void deferVector(StreamValue& v, Walk& w, StoredChunk& c) {
  std::string_view tok = v.RawToken();
  if (tok.starts_with("null")) return;  // no vector
  if (tok.empty() || tok[0] != '[') fail("vector is not an array");
  const char* begin = tok.data();
  const char* close = static_cast<const char*>(std::memchr(begin, ']', static_cast<std::size_t>(w.bufferEnd - begin)));
  if (!close) fail("vector is not an array");
  std::size_t count = countNumbers(begin, close);
  float* dest = w.d.arena.allocate(count);
  c.vec = dest;
  c.dims = static_cast<std::uint32_t>(count);
  w.jobs.push_back(VectorJob{begin, close, dest, count});
}

// The whole-note vector of the older format, read at once.
std::vector<float> readLegacyVector(StreamValue& v, const char* bufferEnd) {
  std::string_view tok = v.RawToken();
  if (tok.starts_with("null")) return {};
  if (tok.empty() || tok[0] != '[') fail("vector is not an array");
  const char* close =
      static_cast<const char*>(std::memchr(tok.data(), ']', static_cast<std::size_t>(bufferEnd - tok.data())));
  if (!close) fail("vector is not an array");
  std::vector<float> out(countNumbers(tok.data(), close));
  if (const char* at = parseVector(tok.data(), close + 1, out.data(), out.size())) fail(badNumber(at, close + 1));
  return out;
}

StoredChunk readChunk(StreamValue& v, Walk& w) {
  if (v.kind() != StreamValue::Kind::kObject) fail("a chunk is not an object");
  StoredChunk c;
  v.Members([&](std::string_view key, StreamValue& fv) {
    if (key == "index") c.Index = readInt(fv, key);
    else if (key == "heading") c.Heading = readString(fv, key);
    else if (key == "content") c.Content = readString(fv, key);
    else if (key == "startLine") c.StartLine = readInt(fv, key);
    else if (key == "endLine") c.EndLine = readInt(fv, key);
    else if (key == "vector" && !c.vec) deferVector(fv, w, c);
    else if (key == "dims" && !c.vec) {
      const int n = readInt(fv, key);
      if (n < 0 || n > kMaxDims) fail("dims is out of range");
      float* dest = w.d.arena.allocate(static_cast<std::size_t>(n));
      c.vec = dest;
      c.dims = static_cast<std::uint32_t>(n);
      w.binary.push_back(BinaryJob{dest, static_cast<std::size_t>(n)});
    }
  });
  return c;
}

void readRecord(StreamValue& v, Walk& w) {
  if (v.kind() != StreamValue::Kind::kObject) fail("a record is not an object");
  std::string path;
  StoredRecord r;
  std::vector<float> legacy;
  v.Members([&](std::string_view key, StreamValue& fv) {
    if (key == "path") {
      path = readString(fv, key);
    } else if (key == "hash") {
      r.Hash = readString(fv, key);
    } else if (key == "model") {
      r.Model = readString(fv, key);
    } else if (key == "vector") {
      legacy = readLegacyVector(fv, w.bufferEnd);
    } else if (key == "chunks") {
      if (fv.IsNull()) return;
      if (fv.kind() != StreamValue::Kind::kArray) fail("chunks is not an array");
      fv.Items([&](StreamValue& cv) { r.Chunks.push_back(readChunk(cv, w)); });
    }
  });
  // The older format: one whole-note vector and no chunks. It becomes one
  // chunk without text, and the empty hash marks it for re-embedding.
  if (r.Chunks.empty() && !legacy.empty()) {
    StoredChunk c;
    w.d.placeVector(c, legacy);
    r.Chunks.push_back(std::move(c));
    r.Hash.clear();
  }
  w.d.put(std::move(path), std::move(r));
}

// Files below this size are converted on the calling thread alone.
constexpr std::size_t kParallelBytes = std::size_t{8} << 20;
// A larger file is written in segments of about this much text.
constexpr std::size_t kSegmentBytes = std::size_t{16} << 20;

// Threads that convert a large file: half the machine, at most eight.
int fileThreads() {
  unsigned hw = std::thread::hardware_concurrency();
  return static_cast<int>(std::clamp(hw / 2, 1u, 8u));
}

}  // namespace

StoreEncoder::StoreEncoder(const StoreData& d, std::string head) : head_(std::move(head)) {
  std::size_t total = 0, segmentStart = 0;
  bounds_.push_back(0);
  for (auto it = d.records.begin(); it != d.records.end(); ++it) {
    its_.push_back(it);
    total += estimate(it->first, it->second);
    if (total - segmentStart >= kSegmentBytes) {
      bounds_.push_back(its_.size());
      segmentStart = total;
    }
  }
  if (bounds_.back() != its_.size() || bounds_.size() == 1) bounds_.push_back(its_.size());
  std::size_t n = bounds_.size() - 1;
  segs_.resize(n);
  ready_.assign(n, 0);
  if (total < kParallelBytes) return;  // encoded by take() on the caller's thread
  const int workers = base::Workers(n, fileThreads());
  running_ = workers;
  team_.emplace([this] { work(); });
  const int started = team_->Grow(workers);
  std::lock_guard lk(mu_);
  running_ -= workers - started;
}

StoreEncoder::~StoreEncoder() {
  next_ = segs_.size();  // claim nothing more
  if (team_) (void)team_->Join();
}

std::string StoreEncoder::encode(std::size_t i) const {
  std::string s;
  std::size_t from = bounds_[i], to = bounds_[i + 1];
  if (i == 0) s += head_;
  for (std::size_t k = from; k < to; ++k) {
    if (k > 0) s += ',';
    appendRecord(s, its_[k]->first, its_[k]->second);
  }
  if (i + 1 == segs_.size()) s += "]}";
  return s;
}

void StoreEncoder::work() {
  for (std::size_t i; (i = next_++) < segs_.size();) {
    std::string s = encode(i);
    std::lock_guard lk(mu_);
    segs_[i] = std::move(s);
    ready_[i] = 1;
    ++encoded_;
    cv_.notify_all();
  }
  std::lock_guard lk(mu_);
  --running_;
  cv_.notify_all();
}

std::string StoreEncoder::take(std::size_t i) {
  std::unique_lock lk(mu_);
  if (running_ == 0 && !ready_[i]) {
    lk.unlock();
    std::string s = encode(i);
    lk.lock();
    ready_[i] = 1;
    ++encoded_;
    return s;
  }
  cv_.wait(lk, [&] { return ready_[i] != 0; });
  return std::move(segs_[i]);
}

bool StoreEncoder::finished() {
  std::lock_guard lk(mu_);
  return encoded_ == segs_.size();
}

Result<FileBytes> readFileBytes(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return base::pathError("open", path, errno);
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    return base::pathError("read", path, e);
  }
  FileBytes f;
  f.size = static_cast<std::size_t>(st.st_size);
  f.capacity = f.size + jsonio::kPadding;
  f.data = std::make_unique_for_overwrite<char[]>(f.capacity);
  // Large files in slices on several threads: the copy out of the page
  // cache, and the first touch of each page of the buffer, are most of it.
  int parts = f.size >= kParallelBytes ? fileThreads() : 1;
  std::vector<int> errs(static_cast<std::size_t>(parts), 0);
  (void)ParallelFor(Context::Background(), static_cast<std::size_t>(parts), parts, [&](std::size_t t) {
    std::size_t from = f.size * static_cast<std::size_t>(t) / static_cast<std::size_t>(parts);
    std::size_t to = f.size * static_cast<std::size_t>(t + 1) / static_cast<std::size_t>(parts);
    while (from < to) {
      ssize_t n = ::pread(fd, f.data.get() + from, to - from, static_cast<off_t>(from));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        errs[t] = n < 0 ? errno : EIO;
        return;
      }
      from += static_cast<std::size_t>(n);
    }
  });
  ::close(fd);
  for (int e : errs) {
    if (e) return base::pathError("read", path, e);
  }
  std::memset(f.data.get() + f.size, 0, jsonio::kPadding);
  return f;
}

namespace {

// Reads the vectors of the walk's binary jobs from the vector file, which
// must hold exactly their floats.
Result<> readVectorFile(const fs::path& path, const std::vector<BinaryJob>& jobs) {
  static_assert(std::endian::native == std::endian::little, "the vector file is little-endian float32");
  std::size_t floats = 0;
  for (const BinaryJob& j : jobs) floats += j.count;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return base::pathError("open", path, errno);
  base::UniqueFd owned(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return base::pathError("read", path, errno);
  if (!S_ISREG(st.st_mode) || static_cast<std::size_t>(st.st_size) != floats * sizeof(float)) {
    return malformed(fmt::format("the vector file holds {} bytes where the records name {}",
                                 static_cast<long long>(st.st_size), floats * sizeof(float)));
  }
  // Vectors that lie one after the other in the arena are read in one call.
  off_t at = 0;
  for (std::size_t i = 0; i < jobs.size();) {
    char* dest = reinterpret_cast<char*>(jobs[i].dest);
    std::size_t bytes = jobs[i].count * sizeof(float);
    for (++i; i < jobs.size() && reinterpret_cast<char*>(jobs[i].dest) == dest + bytes; ++i) {
      bytes += jobs[i].count * sizeof(float);
    }
    for (std::size_t got = 0; got < bytes;) {
      ssize_t n = ::pread(fd, dest + got, bytes - got, at + static_cast<off_t>(got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return base::pathError("read", path, n < 0 ? errno : EIO);
      got += static_cast<std::size_t>(n);
    }
    at += static_cast<off_t>(bytes);
  }
  return {};
}

}  // namespace

bool isVectorFileName(std::string_view name) {
  constexpr std::string_view pre = "embeddings-", ext = ".f32";
  if (name.size() <= pre.size() + ext.size() || !name.starts_with(pre) || !name.ends_with(ext)) return false;
  for (char c : name.substr(pre.size(), name.size() - pre.size() - ext.size())) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string storeHead(std::string_view vectorFile, std::size_t floats) {
  return fmt::format(R"({{"version":{},"vectors":"{}","floats":{},"records":[)", kStoreVersion, vectorFile, floats);
}

std::size_t floatCount(const StoreData& d) {
  std::size_t n = 0;
  for (const auto& [_, r] : d.records) {
    for (const StoredChunk& c : r.Chunks) n += c.dims;
  }
  return n;
}

Result<> writeVectors(const StoreData& d, base::AtomicFileWriter& w) {
  std::vector<float> buf;
  constexpr std::size_t kBufFloats = std::size_t{1} << 18;
  buf.reserve(kBufFloats);
  auto drain = [&]() -> Result<> {
    TRY(w.Write(std::string_view(reinterpret_cast<const char*>(buf.data()), buf.size() * sizeof(float))));
    buf.clear();
    return {};
  };
  for (const auto& [_, r] : d.records) {
    for (const StoredChunk& c : r.Chunks) {
      for (float f : c.vector()) {
        // A model that answers NaN or infinity must not spoil every
        // similarity: a zero component changes none.
        buf.push_back(std::isfinite(f) ? f : 0.0f);
        if (buf.size() == kBufFloats) TRY(drain());
      }
    }
  }
  return drain();
}

Result<StoreForm> decodeStore(const FileBytes& file, const fs::path& folder, StoreData& into) {
  Walk w{into, file.data.get() + file.size, {}, {}};
  jsonio::Stream stream;
  jsonio::StreamValue top = TRY_WRAP(kMalformed, stream.Start(file.data.get(), file.size, file.capacity));
  bool inline_ = false;
  std::string vectorFile;
  TRY(jsonio::Decode(kMalformed, [&] {
    inline_ = top.kind() == StreamValue::Kind::kArray;
    if (inline_) {
      // Vectors take at least two bytes a number, and about eleven as
      // written: one block of this size holds a file's vectors (unused room
      // is never touched, so it costs address space only).
      into.arena.reserve(file.size / 8);
      top.Items([&](StreamValue& v) { readRecord(v, w); });
    } else {
      bool versioned = false;
      top.Members([&](std::string_view key, StreamValue& fv) {
        if (key == "version") {
          versioned = readInt(fv, key) == kStoreVersion;
          if (!versioned) fail("the store is of an unknown version");
        } else if (key == "vectors") {
          vectorFile = readString(fv, key);
          if (!isVectorFileName(vectorFile)) fail("vectors names no vector file");
        } else if (key == "floats") {
          std::uint64_t n = 0;
          if (fv.kind() == StreamValue::Kind::kUnsigned) {
            n = fv.GetUnsigned();
          } else if (fv.kind() == StreamValue::Kind::kInteger) {
            std::int64_t i = fv.GetInteger();
            if (i < 0) fail("floats is not a count");
            n = static_cast<std::uint64_t>(i);
          } else {
            fail("floats is not a count");
          }
          // Only a hint: room that is never touched costs address space only.
          if (n > 0 && n <= file.size * 64) into.arena.reserve(static_cast<std::size_t>(n));
        } else if (key == "records") {
          if (fv.kind() != StreamValue::Kind::kArray) fail("records is not an array");
          fv.Items([&](StreamValue& v) { readRecord(v, w); });
        }
      });
      if (!versioned) fail("the store is of an unknown version");
    }
    // Past the top value the walk is at the end, unless more text follows.
    if (!stream.AtEnd()) fail("text after the store");
  }));
  if (!w.binary.empty()) {
    if (vectorFile.empty()) return malformed("chunks name dims but the store names no vector file");
    TRY(readVectorFile(folder / vectorFile, w.binary));
  }

  // The numbers, in runs of vectors of about the same length of text.
  std::size_t text = 0;
  for (const VectorJob& j : w.jobs) text += static_cast<std::size_t>(j.end - j.begin);
  int parts = text >= kParallelBytes ? fileThreads() : 1;
  std::vector<std::size_t> bounds{0};
  for (std::size_t i = 0, acc = 0, t = 1; i < w.jobs.size() && t < static_cast<std::size_t>(parts); ++i) {
    acc += static_cast<std::size_t>(w.jobs[i].end - w.jobs[i].begin);
    if (acc >= text * t / static_cast<std::size_t>(parts)) {
      bounds.push_back(i + 1);
      ++t;
    }
  }
  while (bounds.size() <= static_cast<std::size_t>(parts)) bounds.push_back(w.jobs.size());
  TRY(ParallelFor(Context::Background(), static_cast<std::size_t>(parts), parts, [&](std::size_t t) -> Result<> {
    for (std::size_t i = bounds[t]; i < bounds[t + 1]; ++i) {
      const VectorJob& j = w.jobs[i];
      if (const char* at = parseVector(j.begin, j.end + 1, j.dest, j.count)) return malformed(badNumber(at, j.end + 1));
    }
    return {};
  }));
  std::vector<StoredChunk*> chunks;
  chunks.reserve(into.chunks);
  for (auto& [_, r] : into.records) {
    for (StoredChunk& c : r.Chunks) chunks.push_back(&c);
  }
  const auto nparts = static_cast<std::size_t>(parts);
  (void)ParallelFor(Context::Background(), nparts, parts, [&](std::size_t t) {
    std::size_t from = chunks.size() * t / nparts;
    std::size_t to = chunks.size() * (t + 1) / nparts;
    for (std::size_t i = from; i < to; ++i) chunks[i]->normSq = normSquared(chunks[i]->vector());
  });
  return inline_ ? StoreForm::kInline : StoreForm::kBinary;
}

}  // namespace zz::embeddings
