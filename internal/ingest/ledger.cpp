#include "internal/ingest/ledger.h"

#include <algorithm>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "base/context.h"
#include "base/parallel.h"
#include "base/text.h"
#include "internal/jsonio/jsonio.h"

namespace zz::ingest {

using jsonio::Value;

namespace {

// Decodes into out, whose strings keep their room from entry to entry.
void decodeEntryInto(Value e, std::string_view key, LedgerEntry& out) {
  if (!e.AsObject()) jsonio::Fail("entry " + std::string(key), "expected an object");
  jsonio::Reader r(e, "ledger entry");
  out.noteRelPath.clear();
  out.clippedAt.clear();
  out.source.clear();
  out.tags.clear();
  out.encrypted = false;
  r.Str("noteRelPath", out.noteRelPath);
  r.Str("clippedAt", out.clippedAt);
  r.Str("source", out.source);
  r.StrList("tags", out.tags);
  r.Bool("encrypted", out.encrypted);
}

LedgerEntry decodeEntry(Value e, std::string_view key) {
  LedgerEntry out;
  decodeEntryInto(e, key, out);
  return out;
}

Ledger decodeEntries(jsonio::Object o) {
  Ledger out;
  for (auto field : o) {
    std::string key(field.key);
    if (field.value.IsNull()) continue;
    out.insert_or_assign(key, decodeEntry(field.value, key));
  }
  return out;
}

// One member of "entries".
void writeEntry(jsonio::Writer& w, std::string_view key, const LedgerEntry& e) {
  w.Key(key);
  w.BeginObject();
  w.Member("noteRelPath", e.noteRelPath);
  w.Member("clippedAt", e.clippedAt);
  w.MemberIfNotEmpty("source", e.source);
  if (!e.tags.empty()) {
    w.Key("tags");
    w.BeginArray();
    for (const auto& t : e.tags) w.String(t);
    w.EndArray();
  }
  if (e.encrypted) {
    w.Key("encrypted");
    w.Bool(true);
  }
  w.EndObject();
}

void beginLedger(jsonio::Writer& w) {
  w.BeginObject();
  w.Key("entries");
  w.BeginObject();
}

std::string endLedger(jsonio::Writer& w) {
  w.EndObject();
  w.EndObject();
  std::string out = w.Take();
  out += '\n';
  return out;
}

// The "entries" object of a parsed ledger: absent (the earlier bare
// layout) or null gives nothing, with `bare` telling the two apart.
struct Entries {
  std::optional<jsonio::Object> object;
  bool bare = false;
};

Entries entriesOf(Value root) {
  if (root.IsNull()) return {};
  auto top = root.AsObject();
  if (!top) jsonio::Fail("", "expected an object");
  if (auto entries = top->Find("entries")) {
    if (entries->IsNull()) return {};
    auto o = entries->AsObject();
    if (!o) jsonio::Fail("entries", "expected an object");
    return {o, false};
  }
  return {top, true};
}

Result<Value> parseLedger(jsonio::Parser& parser, std::string_view data) {
  auto root = parser.Parse(data);
  if (!root) return root.error().Wrap("read ingest ledger");
  return root;
}

}  // namespace

std::string encodeLedger(const Ledger& ledger) {
  jsonio::Writer w(jsonio::Writer::Style::kFile, 256 + ledger.size() * 256);
  beginLedger(w);
  for (const auto& [key, e] : ledger) writeEntry(w, key, e);
  return endLedger(w);
}

Result<Ledger> decodeLedger(std::string_view data) {
  thread_local jsonio::Parser parser;
  const Value root = TRY(parseLedger(parser, data));
  return jsonio::Decode("read ingest ledger", [&] {
    const Entries entries = entriesOf(root);
    if (!entries.object) return Ledger{};
    return decodeEntries(*entries.object);
  });
}

Result<Ledger> readLedger(const base::Dir& meta) {
  auto data = meta.readFile(std::string(kLedgerFile));
  if (!data) {
    if (base::isNotExist(data.error())) return Ledger{};
    return data.error();
  }
  return decodeLedger(*data);
}

namespace {

// The bytes encodeLedger writes around and between the entries.
constexpr std::string_view kOpen = "{\n  \"entries\": {";
constexpr std::string_view kEmptyClose = "}\n}\n";
constexpr std::string_view kClose = "\n  }\n}\n";
constexpr std::string_view kBeforeFirst = "\n    ";
constexpr std::string_view kBetween = ",\n    ";

// Reads a ledger file that is exactly what encodeLedger writes, and finds
// its entries' bytes. Anything else, even a file that decodes to the same
// ledger, fails the read (the caller then decodes it whole), so bytes that
// pass can be kept as they are. The text it reads is valid UTF-8 (checked
// before).
class CanonicalReader {
 public:
  explicit CanonicalReader(std::string_view data) : p_(data.data()), end_(data.data() + data.size()) {}

  bool lit(std::string_view s) {
    if (static_cast<std::size_t>(end_ - p_) < s.size() || std::memcmp(p_, s.data(), s.size()) != 0) return false;
    p_ += s.size();
    return true;
  }
  bool done() const { return p_ == end_; }
  const char* pos() const { return p_; }

  // A string as the writer escapes it, unescaped into out when given.
  // `raw` tells whether it held no escape at all.
  bool str(std::string* out, bool* raw = nullptr) {
    if (!lit("\"")) return false;
    if (out) out->clear();
    if (raw) *raw = true;
    for (;;) {
      const char* run = p_;
      skipPlain();
      if (out) out->append(run, static_cast<std::size_t>(p_ - run));
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_++);
      if (c == '"') return true;
      if (c != '\\' || p_ == end_) return false;  // a control, which JSON does not allow raw
      if (raw) *raw = false;
      char plain = 0;
      switch (*p_++) {
        case '"': plain = '"'; break;
        case '\\': plain = '\\'; break;
        case 'b': plain = '\b'; break;
        case 'f': plain = '\f'; break;
        case 'n': plain = '\n'; break;
        case 'r': plain = '\r'; break;
        case 't': plain = '\t'; break;
        case 'u': {
          if (end_ - p_ < 4 || p_[0] != '0' || p_[1] != '0') return false;
          const int hi = hex(p_[2]), lo = hex(p_[3]);
          if (hi < 0 || lo < 0) return false;
          p_ += 4;
          const int v = hi * 16 + lo;
          // Only what the writer gives \u for: the controls without a
          // short form, and the three escaped for HTML.
          const bool control = v < 0x20 && v != '\b' && v != '\f' && v != '\n' && v != '\r' && v != '\t';
          if (!control && v != '<' && v != '>' && v != '&') return false;
          plain = static_cast<char>(v);
          break;
        }
        default:
          return false;
      }
      if (out) out->push_back(plain);
    }
  }

 private:
  // Lowercase hex only, as the writer gives it.
  static int hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  }
  // Past the bytes written as they are: all but the quote, the backslash,
  // controls and "<", ">" and "&" (bytes from 0x80 are whole characters,
  // the text being valid UTF-8).
  void skipPlain() {
#if defined(__SSE2__)
    while (end_ - p_ >= 16) {
      const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p_));
      // Read as signed, bytes from 0x80 fall below 0x20 too; they are
      // taken one at a time below.
      __m128i stop = _mm_cmplt_epi8(v, _mm_set1_epi8(0x20));
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8('"')));
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8('\\')));
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8('<')));
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8('>')));
      stop = _mm_or_si128(stop, _mm_cmpeq_epi8(v, _mm_set1_epi8('&')));
      const unsigned mask = static_cast<unsigned>(_mm_movemask_epi8(stop));
      if (mask == 0) {
        p_ += 16;
        continue;
      }
      p_ += __builtin_ctz(mask);
      if (static_cast<unsigned char>(*p_) < 0x80) return;
      ++p_;
    }
#endif
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c < 0x80 && (c < 0x20 || c == '"' || c == '\\' || c == '<' || c == '>' || c == '&')) return;
      ++p_;
    }
  }

  const char* p_;
  const char* end_;
};

// One entry from its key to its closing brace, decoded into out when given.
// The key is taken as its bytes: one with an escape is left to the whole
// decode, so keys compare as they are written.
bool readCanonicalMember(CanonicalReader& r, std::string_view& key, LedgerEntry* out) {
  const char* keyAt = r.pos() + 1;
  bool raw = false;
  if (!r.str(nullptr, &raw) || !raw) return false;
  key = std::string_view(keyAt, static_cast<std::size_t>(r.pos() - 1 - keyAt));
  if (!r.lit(": {\n      \"noteRelPath\": ") || !r.str(out ? &out->noteRelPath : nullptr)) return false;
  if (!r.lit(",\n      \"clippedAt\": ") || !r.str(out ? &out->clippedAt : nullptr)) return false;
  if (r.lit(",\n      \"source\": ")) {
    // Written only when not empty.
    if (r.lit("\"\"")) return false;
    if (!r.str(out ? &out->source : nullptr)) return false;
  }
  if (r.lit(",\n      \"tags\": [")) {
    do {
      if (!r.lit("\n        ") || !r.str(out ? &out->tags.emplace_back() : nullptr)) return false;
    } while (r.lit(","));
    if (!r.lit("\n      ]")) return false;
  }
  if (r.lit(",\n      \"encrypted\": true") && out) out->encrypted = true;
  return r.lit("\n    }");
}

}  // namespace

// A file as encodeLedger writes it, kept as its bytes with where each
// entry lies (keys ascending), or any other file decoded whole.
struct LedgerFile::Doc {
  struct Member {
    std::string_view key;  // in data
    std::size_t begin, end;  // the entry's bytes, from its key's quote to its closing brace
  };
  std::string data;
  std::vector<Member> members;
  std::optional<Ledger> decoded;

  // Whether data is byte for byte what encodeLedger writes, with members
  // filled in when it is.
  bool readCanonical() {
    const std::string_view text = data;
    if (!base::HasPrefix(text, kOpen)) return false;
    if (text.substr(kOpen.size()) == kEmptyClose) return true;
    if (!base::HasPrefix(text.substr(kOpen.size()), kBeforeFirst)) return false;
    // A large file is read in pieces side by side, each from an entry's key
    // to the end of the entry before the next piece. A raw line feed never
    // lies inside a string, so where one entry ends and the next begins is
    // found by a search.
    constexpr std::string_view kJoint = "\n    },\n    \"";
    constexpr std::size_t kPieceBytes = std::size_t{128} << 10;
    const std::size_t wanted = std::clamp<std::size_t>(text.size() / kPieceBytes, 1, 4);
    std::vector<std::size_t> starts = {kOpen.size() + kBeforeFirst.size()};
    for (std::size_t k = 1; k < wanted; ++k) {
      const std::size_t at = text.find(kJoint, std::max(starts.back(), k * (text.size() / wanted)));
      if (at == std::string_view::npos) break;
      starts.push_back(at + kJoint.size() - 1);
    }
    std::vector<std::vector<Member>> pieces(starts.size());
    std::vector<char> whole(starts.size(), 0);
    (void)base::ParallelFor(Context::Background(), starts.size(), base::Workers(starts.size(), 4), [&](std::size_t k) {
      const bool last = k + 1 == starts.size();
      const std::size_t end = last ? text.size() : starts[k + 1] - kBetween.size();
      const std::string_view piece = text.substr(starts[k], end - starts[k]);
      if (!jsonio::ValidUtf8(piece)) return;
      CanonicalReader r(piece);
      pieces[k].reserve(piece.size() / 256);
      do {
        Member m;
        m.begin = static_cast<std::size_t>(r.pos() - text.data());
        if (!readCanonicalMember(r, m.key, nullptr)) return;
        m.end = static_cast<std::size_t>(r.pos() - text.data());
        pieces[k].push_back(m);
        if (!last && r.done()) {
          whole[k] = 1;
          return;
        }
      } while (r.lit(kBetween));
      whole[k] = last && r.lit(kClose) && r.done();
    });
    std::size_t count = 0;
    for (std::size_t k = 0; k < pieces.size(); ++k) {
      if (!whole[k]) return false;
      count += pieces[k].size();
    }
    members.reserve(count);
    for (const auto& piece : pieces) {
      for (const Member& m : piece) {
        if (!members.empty() && !(members.back().key < m.key)) return false;
        members.push_back(m);
      }
    }
    return true;
  }
  std::vector<Member>::const_iterator lowerBound(std::string_view key) const {
    return std::lower_bound(members.begin(), members.end(), key,
                            [](const Member& m, std::string_view k) { return m.key < k; });
  }
};

LedgerFile::LedgerFile(std::unique_ptr<Doc> doc) : doc_(std::move(doc)) {}
LedgerFile::LedgerFile(LedgerFile&&) noexcept = default;
LedgerFile& LedgerFile::operator=(LedgerFile&&) noexcept = default;
LedgerFile::~LedgerFile() = default;

Result<LedgerFile> LedgerFile::Read(const base::Dir& meta) {
  auto doc = std::make_unique<Doc>();
  auto data = meta.readFile(std::string(kLedgerFile));
  if (!data) {
    if (!base::isNotExist(data.error())) return data.error();
    doc->decoded.emplace();
    return LedgerFile(std::move(doc));
  }
  doc->data = std::move(*data);
  if (!doc->readCanonical()) {
    doc->members.clear();
    doc->decoded = TRY(decodeLedger(doc->data));
    doc->data.clear();
  }
  return LedgerFile(std::move(doc));
}

std::optional<LedgerEntry> LedgerFile::find(std::string_view key) const {
  if (doc_->decoded) {
    auto it = doc_->decoded->find(key);
    if (it == doc_->decoded->end()) return std::nullopt;
    return it->second;
  }
  auto it = doc_->lowerBound(key);
  if (it == doc_->members.end() || it->key != key) return std::nullopt;
  CanonicalReader r(std::string_view(doc_->data).substr(it->begin, it->end - it->begin));
  std::string_view readKey;
  LedgerEntry e;
  if (!readCanonicalMember(r, readKey, &e)) return std::nullopt;  // read whole before, so never
  return e;
}

Result<LedgerFile::Rewrite> LedgerFile::rewriteWithout(std::string_view key) const {
  Rewrite out;
  out.key = std::string(key);
  if (!doc_->decoded) {
    // The entries before the key's place and those after it are the file's
    // own bytes, with the separators around the entry set between them.
    const auto& m = doc_->members;
    const std::string_view data = doc_->data;
    const auto it = doc_->lowerBound(key);
    const std::size_t at = static_cast<std::size_t>(it - m.begin());
    const std::size_t after = it != m.end() && it->key == key ? at + 1 : at;
    out.before = at;
    out.headFile = data.substr(0, at > 0 ? m[at - 1].end : kOpen.size());
    if (after < m.size()) {
      out.tailText = ",";
      out.tailFile = data.substr(m[after].begin - kBeforeFirst.size());
    } else {
      out.tailText = std::string(kClose);
    }
    return out;
  }
  jsonio::Writer w(jsonio::Writer::Style::kFile, 256 + doc_->decoded->size() * 256);
  beginLedger(w);
  bool placed = false;
  // Entries before the key go to head; the entry's place is then kept by a
  // member that the writer counts but does not write.
  for (const auto& [k, e] : *doc_->decoded) {
    if (k == key) continue;
    if (!placed && key < k) {
      out.headText = w.Take();
      w.Piece("", 1);
      placed = true;
    }
    if (!placed) ++out.before;
    writeEntry(w, k, e);
  }
  if (!placed) {
    out.headText = w.Take();
    w.Piece("", 1);
  }
  out.tailText = endLedger(w);
  return out;
}

std::string LedgerFile::Rewrite::member(const LedgerEntry& entry) const {
  jsonio::Writer w(jsonio::Writer::Style::kFile, 512);
  w.Continue({{true, 1}, {true, before}});
  writeEntry(w, key, entry);
  return w.Take();
}

std::string LedgerFile::Rewrite::encode(const LedgerEntry& entry) const {
  const std::string mid = member(entry);
  std::string out;
  std::size_t size = 0;
  for (std::string_view piece : pieces(mid)) size += piece.size();
  out.reserve(size);
  for (std::string_view piece : pieces(mid)) out += piece;
  return out;
}

}  // namespace zz::ingest
