#include "internal/ingest/ledger.h"

#include <algorithm>
#include <optional>

#include "base/context.h"
#include "base/parallel.h"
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

// Either the members of a file in the written layout, in the order read
// (which is ascending, no key twice), or the whole ledger decoded.
struct LedgerFile::Doc {
  // Its own parser, as the members point into its document; one LedgerFile
  // at a time per thread (ingestion holds its lock throughout).
  static jsonio::Parser& parser() {
    thread_local jsonio::Parser p;
    return p;
  }
  std::vector<std::pair<std::string_view, Value>> members;  // null values left out
  std::optional<Ledger> decoded;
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
    return LedgerFile(std::move(doc));
  }
  const Value root = TRY(parseLedger(Doc::parser(), *data));
  TRY(jsonio::Decode("read ingest ledger", [&] {
    const Entries entries = entriesOf(root);
    if (!entries.object) return;
    bool ordered = !entries.bare;
    if (ordered) {
      doc->members.reserve(entries.object->size());
      std::optional<std::string_view> last;
      for (auto field : *entries.object) {
        if (last && !(*last < field.key)) {
          ordered = false;
          break;
        }
        last = field.key;
        if (!field.value.IsNull()) doc->members.emplace_back(field.key, field.value);
      }
    }
    if (!ordered) {
      doc->members.clear();
      doc->decoded = decodeEntries(*entries.object);
    }
  }));
  return LedgerFile(std::move(doc));
}

std::optional<LedgerEntry> LedgerFile::find(std::string_view key) const {
  if (doc_->decoded) {
    auto it = doc_->decoded->find(key);
    if (it == doc_->decoded->end()) return std::nullopt;
    return it->second;
  }
  const auto& m = doc_->members;
  auto it = std::lower_bound(m.begin(), m.end(), key, [](const auto& a, std::string_view k) { return a.first < k; });
  if (it == m.end() || it->first != key) return std::nullopt;
  auto entry = jsonio::Decode([&] { return decodeEntry(it->second, key); });
  if (!entry) return std::nullopt;  // rewriteWithout reports the file's first bad entry
  return std::move(*entry);
}

namespace {

using Members = std::vector<std::pair<std::string_view, Value>>;

// Entries [first, last) of members, decoded and encoded again as members of
// "entries" that follow `before` others: in chunks on a few workers for a
// large ledger, the chunks' texts joined in order. A bad entry gives the
// first one's error in file order.
Result<std::string> encodeMembers(const Members& m, std::size_t first, std::size_t last, std::size_t before) {
  constexpr std::size_t kEntriesPerChunk = 1024;
  const std::size_t chunks = (last - first + kEntriesPerChunk - 1) / kEntriesPerChunk;
  std::vector<std::string> pieces(chunks);
  std::vector<std::optional<std::string>> errors(chunks);
  (void)base::ParallelFor(Context::Background(), chunks, base::Workers(chunks, 8), [&](std::size_t c) {
    const std::size_t from = first + c * kEntriesPerChunk, to = std::min(last, from + kEntriesPerChunk);
    jsonio::Writer w(jsonio::Writer::Style::kFile, 256 * (to - from) + 64);
    w.Continue({{true, 1}, {true, before + (from - first)}});
    LedgerEntry scratch;
    auto encoded = jsonio::Decode([&] {
      for (std::size_t i = from; i < to; ++i) {
        decodeEntryInto(m[i].second, m[i].first, scratch);
        writeEntry(w, m[i].first, scratch);
      }
    });
    if (!encoded) {
      errors[c] = encoded.error().Message();
      return;
    }
    pieces[c] = w.Take();
  });
  std::size_t size = 0;
  for (std::size_t c = 0; c < chunks; ++c) {
    if (errors[c]) return Errorf("read ingest ledger: {}", *errors[c]);
    size += pieces[c].size();
  }
  std::string out;
  out.reserve(size);
  for (const auto& piece : pieces) out += piece;
  return out;
}

}  // namespace

Result<LedgerFile::Rewrite> LedgerFile::rewriteWithout(std::string_view key) const {
  Rewrite out;
  out.key = std::string(key);
  if (!doc_->decoded) {
    // In the written layout: the entries before the key's place, the one it
    // replaces (decoded only to check it), and those after.
    const Members& m = doc_->members;
    const std::size_t at = static_cast<std::size_t>(
        std::lower_bound(m.begin(), m.end(), key, [](const auto& a, std::string_view k) { return a.first < k; }) -
        m.begin());
    const bool replaces = at < m.size() && m[at].first == key;
    jsonio::Writer w(jsonio::Writer::Style::kFile, 64);
    beginLedger(w);
    out.head = w.Take();
    out.head += TRY(encodeMembers(m, 0, at, 0));
    if (replaces) {
      LedgerEntry scratch;
      TRY(jsonio::Decode("read ingest ledger", [&] { decodeEntryInto(m[at].second, m[at].first, scratch); }));
    }
    const std::size_t after = replaces ? at + 1 : at;
    out.tail = TRY(encodeMembers(m, after, m.size(), at + 1));
    jsonio::Writer end(jsonio::Writer::Style::kFile, 64);
    end.Continue({{true, 1}, {true, at + 1 + (m.size() - after)}});
    out.tail += endLedger(end);
    out.before = at;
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
      out.head = w.Take();
      w.Piece("", 1);
      placed = true;
    }
    if (!placed) ++out.before;
    writeEntry(w, k, e);
  }
  if (!placed) {
    out.head = w.Take();
    w.Piece("", 1);
  }
  out.tail = endLedger(w);
  return out;
}

std::string LedgerFile::Rewrite::encode(const LedgerEntry& entry) const {
  jsonio::Writer w(jsonio::Writer::Style::kFile, 512);
  w.Continue({{true, 1}, {true, before}});
  writeEntry(w, key, entry);
  const std::string mid = w.Take();
  std::string out;
  out.reserve(head.size() + mid.size() + tail.size());
  out += head;
  out += mid;
  out += tail;
  return out;
}

}  // namespace zz::ingest
