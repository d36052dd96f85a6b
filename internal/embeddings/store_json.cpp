// embeddings.json: one compact JSON array of records sorted by path, so an
// unchanged store always gives the same bytes. The file of a large vault runs
// to hundreds of MB, most of it vector numbers, and turning floats into text
// and back is what costs: both directions spread that over a few threads.
// Writing encodes runs of records side by side; reading walks the structure
// with simdjson's on-demand parser, notes where each vector's numbers lie,
// and converts them afterwards in parallel, straight into the arena.

#include <emmintrin.h>
#include <fcntl.h>
#include <simdjson.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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

namespace zz::embeddings {

namespace {

void appendInt(std::string& out, long long v) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

// Floats in their shortest form that reads back as the same float32.
void appendVector(std::string& out, std::span<const float> v) {
  std::size_t at = out.size();
  out.resize(at + 2 + v.size() * 16);
  char* p = out.data() + at;
  char* const end = out.data() + out.size();
  *p++ = '[';
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (i > 0) *p++ = ',';
    // JSON has no NaN or infinity; a model that answers one must not make
    // the whole file unreadable. A zero component changes no similarity.
    float f = std::isfinite(v[i]) ? v[i] : 0.0f;
    p = std::to_chars(p, end, f).ptr;
  }
  *p++ = ']';
  out.resize(static_cast<std::size_t>(p - out.data()));
}

using RecordIt = std::map<std::string, StoredRecord, std::less<>>::const_iterator;

std::size_t estimate(const std::string& path, const StoredRecord& r) {
  std::size_t n = path.size() + r.Hash.size() + r.Model.size() + 64;
  for (const StoredChunk& c : r.Chunks) n += c.Heading.size() + c.Content.size() + 96 + c.dims * 12;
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
    out += ",\"vector\":";
    appendVector(out, c.vector());
    out += '}';
  }
  out += "]}";
}

// Reading. Every failure is a plain message naming what was wrong; the
// caller adds the file's name.
using simdjson::ondemand::array;
using simdjson::ondemand::object;
using simdjson::ondemand::value;

Error malformed(std::string_view what) { return Error(fmt::format("malformed embeddings file: {}", what)); }
Error jsonError(simdjson::error_code e) {
  return Error(fmt::format("malformed embeddings file: {}", simdjson::error_message(e)));
}

Result<std::string> readString(value v, std::string_view key) {
  std::string_view s;
  if (v.get_string().get(s)) return malformed(fmt::format("{} is not a string", key));
  return std::string(s);
}

Result<int> readInt(value v, std::string_view key) {
  std::int64_t n = 0;
  if (v.get_int64().get(n) || n < INT32_MIN || n > INT32_MAX) {
    return malformed(fmt::format("{} is not an integer", key));
  }
  return static_cast<int>(n);
}

bool isJsonSpace(char c) { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

// The numbers of a vector, "[" to "]", into `out` (room for `count`).
// Numbers are read from their text straight into float32: going through
// double first could round a value twice and change it.
Result<> parseVector(const char* p, const char* end, float* out, std::size_t count) {
  auto bad = [](const char* at, const char* stop) {
    std::string_view s(at, static_cast<std::size_t>(std::min<std::ptrdiff_t>(stop - at, 40)));
    return malformed(fmt::format("vector holds {} where a float32 number belongs", Quote(s)));
  };
  ++p;  // '['
  while (p < end && isJsonSpace(*p)) ++p;
  std::size_t n = 0;
  if (p < end && *p == ']') return count == 0 ? Result<>{} : bad(p, end);
  for (;;) {
    const char* digit = p < end && *p == '-' ? p + 1 : p;
    if (digit >= end || *digit < '0' || *digit > '9' || n == count) return bad(p, end);
    auto r = std::from_chars(p, end, out[n]);
    if (r.ec != std::errc()) return bad(p, end);
    ++n;
    p = r.ptr;
    while (p < end && isJsonSpace(*p)) ++p;
    if (p < end && *p == ',') {
      ++p;
      while (p < end && isJsonSpace(*p)) ++p;
      continue;
    }
    if (p < end && *p == ']' && n == count) return {};
    return bad(p, end);
  }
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

struct Walk {
  StoreData& d;
  const char* bufferEnd;
  std::vector<VectorJob> jobs;
};

// Notes the vector at v and sets aside its room in the arena. The parser is
// not asked for the numbers: it skips the array when the walk moves on.
Result<> deferVector(value v, Walk& w, StoredChunk& c) {
  std::string_view tok = v.raw_json_token();
  if (tok.starts_with("null")) return {};  // no vector
  if (tok.empty() || tok[0] != '[') return malformed("vector is not an array");
  const char* begin = tok.data();
  const char* close = static_cast<const char*>(std::memchr(begin, ']', static_cast<std::size_t>(w.bufferEnd - begin)));
  if (!close) return malformed("vector is not an array");
  std::size_t count = countNumbers(begin, close);
  float* dest = w.d.arena.allocate(count);
  c.vec = dest;
  c.dims = static_cast<std::uint32_t>(count);
  w.jobs.push_back(VectorJob{begin, close, dest, count});
  return {};
}

// The whole-note vector of the older format, read at once.
Result<std::vector<float>> readLegacyVector(value v, const char* bufferEnd) {
  std::string_view tok = v.raw_json_token();
  if (tok.starts_with("null")) return std::vector<float>{};
  if (tok.empty() || tok[0] != '[') return malformed("vector is not an array");
  const char* close =
      static_cast<const char*>(std::memchr(tok.data(), ']', static_cast<std::size_t>(bufferEnd - tok.data())));
  if (!close) return malformed("vector is not an array");
  std::vector<float> out(countNumbers(tok.data(), close));
  TRY(parseVector(tok.data(), close + 1, out.data(), out.size()));
  return out;
}

Result<StoredChunk> readChunk(value v, Walk& w) {
  object o;
  if (v.get_object().get(o)) return malformed("a chunk is not an object");
  StoredChunk c;
  for (auto field : o) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return malformed("a chunk key is not a string");
    value fv = field.value();
    if (key == "index") c.Index = TRY(readInt(fv, key));
    else if (key == "heading") c.Heading = TRY(readString(fv, key));
    else if (key == "content") c.Content = TRY(readString(fv, key));
    else if (key == "startLine") c.StartLine = TRY(readInt(fv, key));
    else if (key == "endLine") c.EndLine = TRY(readInt(fv, key));
    else if (key == "vector" && !c.vec) TRY(deferVector(fv, w, c));
  }
  return c;
}

Result<> readRecord(value v, Walk& w) {
  object o;
  if (v.get_object().get(o)) return malformed("a record is not an object");
  std::string path;
  StoredRecord r;
  std::vector<float> legacy;
  for (auto field : o) {
    std::string_view key;
    if (field.unescaped_key().get(key)) return malformed("a record key is not a string");
    value fv = field.value();
    if (key == "path") {
      path = TRY(readString(fv, key));
    } else if (key == "hash") {
      r.Hash = TRY(readString(fv, key));
    } else if (key == "model") {
      r.Model = TRY(readString(fv, key));
    } else if (key == "vector") {
      legacy = TRY(readLegacyVector(fv, w.bufferEnd));
    } else if (key == "chunks") {
      if (fv.is_null()) continue;
      array a;
      if (fv.get_array().get(a)) return malformed("chunks is not an array");
      for (auto item : a) {
        value cv;
        if (item.get(cv)) return malformed("chunks is not an array");
        r.Chunks.push_back(TRY(readChunk(cv, w)));
      }
    }
  }
  // The older format: one whole-note vector and no chunks. It becomes one
  // chunk without text, and the empty hash marks it for re-embedding.
  if (r.Chunks.empty() && !legacy.empty()) {
    StoredChunk c;
    w.d.placeVector(c, legacy);
    r.Chunks.push_back(std::move(c));
    r.Hash.clear();
  }
  w.d.put(std::move(path), std::move(r));
  return {};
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

StoreEncoder::StoreEncoder(const StoreData& d) {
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
  if (i == 0) s += '[';
  for (std::size_t k = from; k < to; ++k) {
    if (k > 0) s += ',';
    appendRecord(s, its_[k]->first, its_[k]->second);
  }
  if (i + 1 == segs_.size()) s += ']';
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
  f.capacity = f.size + simdjson::SIMDJSON_PADDING;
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
  std::memset(f.data.get() + f.size, 0, simdjson::SIMDJSON_PADDING);
  return f;
}

Result<> decodeStore(const FileBytes& file, StoreData& into) {
  // Vectors take at least two bytes a number, and about eleven as written:
  // one block of this size holds a file's vectors (unused room is never
  // touched, so it costs address space only).
  into.arena.reserve(file.size / 8);
  Walk w{into, file.data.get() + file.size, {}};
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (auto e = parser.iterate(file.data.get(), file.size, file.capacity).get(doc)) return jsonError(e);
  array top;
  if (auto e = doc.get_array().get(top)) return jsonError(e);
  for (auto item : top) {
    value v;
    if (auto e = item.get(v)) return jsonError(e);
    TRY(readRecord(v, w));
  }
  // Past the array the iterator is at the end, unless more text follows.
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return malformed("text after the array");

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
      TRY(parseVector(j.begin, j.end + 1, j.dest, j.count));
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
  return {};
}

}  // namespace zz::embeddings
