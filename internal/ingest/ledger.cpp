#include "internal/ingest/ledger.h"

#include "internal/jsonio/jsonio.h"

namespace zz::ingest {

namespace dom = simdjson::dom;

namespace {

LedgerEntry decodeEntry(dom::element e, const std::string& key) {
  if (!e.is_object()) throw jsonio::DecodeError("entry " + key + ": expected an object");
  jsonio::Reader r(e, "ledger entry");
  LedgerEntry out;
  r.Str("noteRelPath", out.noteRelPath);
  r.Str("clippedAt", out.clippedAt);
  r.Str("source", out.source);
  r.StrList("tags", out.tags);
  r.Bool("encrypted", out.encrypted);
  return out;
}

Ledger decodeEntries(dom::object o) {
  Ledger out;
  for (auto field : o) {
    std::string key(field.key);
    if (field.value.is_null()) continue;
    out.insert_or_assign(key, decodeEntry(field.value, key));
  }
  return out;
}

}  // namespace

std::string encodeLedger(const Ledger& ledger) {
  jsonio::Writer w(jsonio::Writer::Style::kFile, 256 + ledger.size() * 256);
  w.BeginObject();
  w.Key("entries");
  w.BeginObject();
  for (const auto& [key, e] : ledger) {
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
  w.EndObject();
  w.EndObject();
  std::string out = w.Take();
  out += '\n';
  return out;
}

Result<Ledger> decodeLedger(std::string_view data) {
  thread_local dom::parser parser;
  dom::element root;
  if (auto err = parser.parse(data.data(), data.size(), true).get(root)) {
    return Errorf("read ingest ledger: {}", simdjson::error_message(err));
  }
  try {
    if (root.is_null()) return Ledger{};
    dom::object top;
    if (root.get_object().get(top) != simdjson::SUCCESS) throw jsonio::DecodeError("expected an object");
    dom::element entries;
    if (top.at_key("entries").get(entries) == simdjson::SUCCESS) {
      if (entries.is_null()) return Ledger{};
      dom::object o;
      if (entries.get_object().get(o) != simdjson::SUCCESS) throw jsonio::DecodeError("entries: expected an object");
      return decodeEntries(o);
    }
    return decodeEntries(top);
  } catch (const jsonio::DecodeError& e) {
    return Errorf("read ingest ledger: {}", e.what());
  }
}

Result<Ledger> readLedger(const base::Dir& meta) {
  auto data = meta.readFile(std::string(kLedgerFile));
  if (!data) {
    if (base::isNotExist(data.error())) return Ledger{};
    return data.error();
  }
  return decodeLedger(*data);
}

}  // namespace zz::ingest
