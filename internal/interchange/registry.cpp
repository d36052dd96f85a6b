#include "internal/interchange/registry.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <random>

#include "base/digest.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"

namespace zz::interchange {

namespace {

using nlohmann::json;

constexpr const char* kZeroTime = "0001-01-01T00:00:00Z";
// The registry file is ours, but a hostile copy must not exhaust the stack.
constexpr int kMaxNesting = 64;

Error unreadablef(std::string detail) {
  return Error::Tagged(ErrRegistryUnreadable, std::string(ErrRegistryUnreadable.text) + ": " + detail);
}

// ---- strict decoding: every record names its keys, types are checked.

Result<> onlyKeys(const json& j, std::initializer_list<std::string_view> keys, std::string_view where) {
  for (auto it = j.begin(); it != j.end(); ++it) {
    if (std::find(keys.begin(), keys.end(), it.key()) == keys.end()) {
      return Errorf("unknown field {} in {}", Quote(it.key()), where);
    }
  }
  return {};
}

const json* member(const json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

Error typeError(const char* key, std::string_view where, const char* want, const json& got) {
  return Errorf("cannot decode {} of {}: want {}, got {}", key, where, want, got.type_name());
}

Result<> readString(const json& j, const char* key, std::string& out, std::string_view where) {
  const json* v = member(j, key);
  if (!v) return {};
  if (!v->is_string()) return typeError(key, where, "a string", *v);
  out = v->get<std::string>();
  return {};
}

Result<> readBool(const json& j, const char* key, bool& out, std::string_view where) {
  const json* v = member(j, key);
  if (!v) return {};
  if (!v->is_boolean()) return typeError(key, where, "a boolean", *v);
  out = v->get<bool>();
  return {};
}

Result<> readInt(const json& j, const char* key, std::int64_t& out, std::string_view where) {
  const json* v = member(j, key);
  if (!v) return {};
  if (!v->is_number_integer()) return typeError(key, where, "an integer", *v);
  if (v->is_number_unsigned() && v->get<std::uint64_t>() > std::uint64_t(INT64_MAX)) {
    return Errorf("cannot decode {} of {}: out of range", key, where);
  }
  out = v->get<std::int64_t>();
  return {};
}

Result<> readTime(const json& j, const char* key, Time& out, std::string_view where) {
  const json* v = member(j, key);
  if (!v) return {};
  if (!v->is_string()) return typeError(key, where, "a time", *v);
  auto t = ParseTime(v->get<std::string>());
  if (!t) return Errorf("cannot decode {} of {}: {}", key, where, t.error().Message());
  out = *t;
  return {};
}

Result<> readStrings(const json& j, const char* key, std::vector<std::string>& out, std::string_view where) {
  const json* v = member(j, key);
  if (!v) return {};
  if (!v->is_array()) return typeError(key, where, "a list", *v);
  out.clear();
  for (const auto& e : *v) {
    if (!e.is_string()) return typeError(key, where, "a list of strings", e);
    out.push_back(e.get<std::string>());
  }
  return {};
}

Result<> readObject(const json& j, const char* key, const json*& out, std::string_view where) {
  out = member(j, key);
  if (out && !out->is_object()) return typeError(key, where, "an object", *out);
  return {};
}

Result<Fingerprint> decodeFingerprint(const json& j, std::string_view where) {
  Fingerprint f;
  TRY(onlyKeys(j, {"size", "mtime", "hash", "headRevisionId", "modifiedTime", "missing"}, where));
  TRY(readInt(j, "size", f.Size, where));
  TRY(readTime(j, "mtime", f.MTime, where));
  TRY(readString(j, "hash", f.Hash, where));
  TRY(readString(j, "headRevisionId", f.HeadRevisionID, where));
  TRY(readString(j, "modifiedTime", f.ModifiedTime, where));
  TRY(readBool(j, "missing", f.Missing, where));
  return f;
}

Result<> readFingerprint(const json& j, const char* key, Fingerprint& out, std::string_view where) {
  const json* v = nullptr;
  TRY(readObject(j, key, v, where));
  if (v) out = TRY(decodeFingerprint(*v, std::string(where) + "." + key));
  return {};
}

Result<Mirror> decodeMirror(const json& j, const std::string& where) {
  Mirror m;
  TRY(onlyKeys(j,
               {"fileId", "parentId", "relativePath", "lastSeen", "base", "observed", "lastChange", "force", "state",
                "reason", "checkedOutUntil", "pushOnly", "viewOnly", "inventory", "transport"},
               where));
  TRY(readString(j, "fileId", m.FileID, where));
  TRY(readString(j, "parentId", m.ParentID, where));
  TRY(readString(j, "relativePath", m.RelativePath, where));
  TRY(readFingerprint(j, "lastSeen", m.LastSeen, where));
  TRY(readString(j, "base", m.Base, where));
  TRY(readFingerprint(j, "observed", m.Observed, where));
  TRY(readTime(j, "lastChange", m.LastChange, where));
  TRY(readString(j, "force", m.force, where));
  TRY(readString(j, "state", m.state, where));
  TRY(readString(j, "reason", m.Reason, where));
  TRY(readTime(j, "checkedOutUntil", m.CheckedOutUntil, where));
  TRY(readBool(j, "pushOnly", m.PushOnly, where));
  TRY(readBool(j, "viewOnly", m.ViewOnly, where));
  TRY(readStrings(j, "inventory", m.Inventory, where));
  TRY(readString(j, "transport", m.Transport, where));
  return m;
}

// A document record; its null mirrors are kept as absent entries in
// `nullMirrors` so that validation can name them.
struct DecodedDocument {
  Document doc;
  std::vector<std::string> nullMirrors;
};

Result<DecodedDocument> decodeDocument(const json& j, const std::string& where) {
  DecodedDocument d;
  Document& doc = d.doc;
  TRY(onlyKeys(j, {"kind", "path", "hub", "mirrors", "conflicts", "inventory", "encrypted", "winner"}, where));
  TRY(readString(j, "kind", doc.kind, where));
  TRY(readString(j, "path", doc.Path, where));
  TRY(readFingerprint(j, "hub", doc.Hub, where));
  const json* mirrors = nullptr;
  TRY(readObject(j, "mirrors", mirrors, where));
  if (mirrors) {
    for (auto it = mirrors->begin(); it != mirrors->end(); ++it) {
      if (it->is_null()) {
        d.nullMirrors.push_back(it.key());
        continue;
      }
      if (!it->is_object()) return typeError("mirrors", where, "an object of mirrors", *it);
      doc.Mirrors[it.key()] = TRY(decodeMirror(*it, where + ".mirrors." + it.key()));
    }
  }
  if (const json* cs = member(j, "conflicts")) {
    if (!cs->is_array()) return typeError("conflicts", where, "a list", *cs);
    for (const auto& c : *cs) {
      Conflict conflict;
      if (!c.is_null()) {
        if (!c.is_object()) return typeError("conflicts", where, "a list of objects", c);
        const std::string cw = where + ".conflicts";
        TRY(onlyKeys(c, {"side", "path", "at"}, cw));
        TRY(readString(c, "side", conflict.side, cw));
        TRY(readString(c, "path", conflict.Path, cw));
        TRY(readTime(c, "at", conflict.At, cw));
      }
      doc.Conflicts.push_back(std::move(conflict));
    }
  }
  TRY(readStrings(j, "inventory", doc.Inventory, where));
  TRY(readBool(j, "encrypted", doc.Encrypted, where));
  TRY(readString(j, "winner", doc.Winner, where));
  return d;
}

Result<RootRegistryState> decodeRoot(const json& j, const char* key) {
  RootRegistryState r;
  const json* v = nullptr;
  TRY(readObject(j, key, v, "registry"));
  if (!v) return r;
  TRY(onlyKeys(*v, {"rootRef", "transport"}, key));
  TRY(readString(*v, "rootRef", r.RootRef, key));
  TRY(readString(*v, "transport", r.Transport, key));
  return r;
}

// ---- encoding, in the field orders of the records.

Json encodeFingerprint(const Fingerprint& f) {
  Json j = Json::object();
  if (f.Size != 0) j["size"] = f.Size;
  j["mtime"] = FormatTime(f.MTime);
  base::SetIfNotEmpty(j, "hash", f.Hash);
  base::SetIfNotEmpty(j, "headRevisionId", f.HeadRevisionID);
  base::SetIfNotEmpty(j, "modifiedTime", f.ModifiedTime);
  if (f.Missing) j["missing"] = true;
  return j;
}

Json encodeMirror(const Mirror& m) {
  Json j = Json::object();
  base::SetIfNotEmpty(j, "fileId", m.FileID);
  base::SetIfNotEmpty(j, "parentId", m.ParentID);
  base::SetIfNotEmpty(j, "relativePath", m.RelativePath);
  j["lastSeen"] = encodeFingerprint(m.LastSeen);
  base::SetIfNotEmpty(j, "base", m.Base);
  j["observed"] = encodeFingerprint(m.Observed);
  j["lastChange"] = FormatTime(m.LastChange);
  base::SetIfNotEmpty(j, "force", m.force);
  j["state"] = m.state;
  base::SetIfNotEmpty(j, "reason", m.Reason);
  j["checkedOutUntil"] = FormatTime(m.CheckedOutUntil);
  if (m.PushOnly) j["pushOnly"] = true;
  if (m.ViewOnly) j["viewOnly"] = true;
  base::SetIfNotEmpty(j, "inventory", m.Inventory);
  base::SetIfNotEmpty(j, "transport", m.Transport);
  return j;
}

Json encodeDocument(const Document& d) {
  Json j = Json::object();
  j["kind"] = d.kind;
  j["path"] = d.Path;
  j["hub"] = encodeFingerprint(d.Hub);
  if (!d.Mirrors.empty()) {
    Json ms = Json::object();
    for (const auto& [side, m] : d.Mirrors) ms[side] = encodeMirror(m);
    j["mirrors"] = std::move(ms);
  }
  if (!d.Conflicts.empty()) {
    Json cs = Json::array();
    for (const auto& c : d.Conflicts) cs.push_back(Json{{"side", c.side}, {"path", c.Path}, {"at", FormatTime(c.At)}});
    j["conflicts"] = std::move(cs);
  }
  base::SetIfNotEmpty(j, "inventory", d.Inventory);
  if (d.Encrypted) j["encrypted"] = true;
  base::SetIfNotEmpty(j, "winner", d.Winner);
  return j;
}

Json encodeRoot(const RootRegistryState& r) {
  Json j = Json::object();
  base::SetIfNotEmpty(j, "rootRef", r.RootRef);
  base::SetIfNotEmpty(j, "transport", r.Transport);
  return j;
}

std::string randomPart() {
  thread_local std::mt19937_64 rng{std::random_device{}()};
  return fmt::format("{:016x}", rng());
}

}  // namespace

Time Time::Local(SysTime t) { return Of(t, base::LocalOffsetSeconds(t)); }

bool Time::SameInstant(const Time& o) const {
  if (IsZero() || o.IsZero()) return IsZero() == o.IsZero();
  return value->time == o.value->time;
}

std::string FormatTime(const Time& t) {
  if (t.IsZero()) return kZeroTime;
  return base::FormatRFC3339Zoned(*t.value, base::Fraction::kNanosTrimmed);
}

Result<Time> ParseTime(std::string_view s) {
  // The zero instant, in any offset or with a zero fraction, is "none".
  if (s.rfind("0001-01-01T00:00:00", 0) == 0) {
    std::string_view rest = s.substr(19);
    if (!rest.empty() && rest.front() == '.') {
      std::size_t i = 1;
      while (i < rest.size() && rest[i] == '0') ++i;
      rest = rest.substr(i);
    }
    if (rest == "Z" || rest == "+00:00" || rest == "-00:00") return Time{};
  }
  auto z = base::ParseRFC3339Zoned(s);
  if (!z) return z.error();
  return Time{*z};
}

bool Fingerprint::Equal(const Fingerprint& o) const {
  if (Missing || o.Missing) return Missing && o.Missing;
  if (!Hash.empty() || !o.Hash.empty()) return Hash == o.Hash;
  if (!HeadRevisionID.empty() || !o.HeadRevisionID.empty()) {
    return HeadRevisionID == o.HeadRevisionID && ModifiedTime == o.ModifiedTime;
  }
  return Size == o.Size && MTime.SameInstant(o.MTime);
}

bool Fingerprint::IsZero() const {
  return Size == 0 && MTime.IsZero() && Hash.empty() && HeadRevisionID.empty() && ModifiedTime.empty() && !Missing;
}

State Document::OverallState() const {
  State s = kStateInSync;
  int rank = 0;
  for (const auto& [side, m] : Mirrors) {
    const int r = StateRank(m.state);
    if (r > rank) {
      rank = r;
      s = m.state;
    }
  }
  return s;
}

Mirror* Document::mirror(std::string_view side) {
  auto it = Mirrors.find(std::string(side));
  return it == Mirrors.end() ? nullptr : &it->second;
}

const Mirror* Document::mirror(std::string_view side) const {
  auto it = Mirrors.find(std::string(side));
  return it == Mirrors.end() ? nullptr : &it->second;
}

Result<std::string> Registry::Bytes() const {
  Json j = Json::object();
  j["version"] = Version;
  Json docs = Json::object();
  for (const auto& [id, d] : Documents) docs[id] = encodeDocument(d);
  j["documents"] = std::move(docs);
  Json g = Json::object();
  base::SetIfNotEmpty(g, "changesPageToken", Google.ChangesPageToken);
  j["google"] = std::move(g);
  j["apple"] = encodeRoot(Apple);
  j["proton"] = encodeRoot(Proton);
  const std::string text = base::DumpJson(j, 2);
  // <, > and & only ever occur inside strings.
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else {
      out += c;
    }
  }
  return out;
}

std::optional<std::string> Registry::FindByPath(std::string_view hubPath) const {
  for (const auto& [id, d] : Documents) {
    if (d.Path == hubPath) return id;
  }
  return std::nullopt;
}

std::vector<std::string> Registry::IDs() const {
  std::vector<std::string> ids;
  ids.reserve(Documents.size());
  for (const auto& [id, d] : Documents) ids.push_back(id);
  return ids;  // std::map keeps byte order
}

Result<Registry> ParseRegistry(std::string_view data) {
  if (base::JsonNestingDepth(data, kMaxNesting) > kMaxNesting) return unreadablef("nesting too deep");
  json j;
  try {
    // Only the first value is read; what follows it is ignored.
    nlohmann::detail::json_sax_dom_parser<json> sax(j, true);
    json::sax_parse(data, &sax, nlohmann::detail::input_format_t::json, false);
  } catch (const json::exception& e) {
    return unreadablef(e.what());
  }
  Registry reg;
  reg.Version = 0;
  // Decoding first (unknown keys and wrong types anywhere), then the
  // version, then the records' own rules.
  std::vector<std::pair<std::string, std::optional<DecodedDocument>>> docs;
  if (!j.is_null()) {
    if (!j.is_object()) return unreadablef(fmt::format("cannot decode the registry from {}", j.type_name()));
    auto decoded = [&]() -> Result<> {
      TRY(onlyKeys(j, {"version", "documents", "google", "apple", "proton"}, "registry"));
      std::int64_t version = 0;
      TRY(readInt(j, "version", version, "registry"));
      if (version < INT32_MIN || version > INT32_MAX) return Error("version out of range");
      reg.Version = static_cast<int>(version);
      const json* d = nullptr;
      TRY(readObject(j, "documents", d, "registry"));
      if (d) {
        for (auto it = d->begin(); it != d->end(); ++it) {
          if (it->is_null()) {
            docs.emplace_back(it.key(), std::nullopt);
            continue;
          }
          if (!it->is_object()) return typeError("documents", "registry", "an object of documents", *it);
          docs.emplace_back(it.key(), TRY(decodeDocument(*it, "documents." + it.key())));
        }
      }
      const json* g = nullptr;
      TRY(readObject(j, "google", g, "registry"));
      if (g) {
        TRY(onlyKeys(*g, {"changesPageToken"}, "google"));
        TRY(readString(*g, "changesPageToken", reg.Google.ChangesPageToken, "google"));
      }
      reg.Apple = TRY(decodeRoot(j, "apple"));
      reg.Proton = TRY(decodeRoot(j, "proton"));
      return {};
    }();
    if (!decoded) return unreadablef(decoded.error().Message());
  }
  if (reg.Version != kRegistryVersion) {
    return unreadablef(fmt::format("version {}, this build reads {}", reg.Version, kRegistryVersion));
  }
  for (auto& [id, d] : docs) {
    if (!d || !KindValid(d->doc.kind) || !safeRelPath(d->doc.Path)) {
      return unreadablef(fmt::format("document {} is malformed", Quote(id)));
    }
    const Document& doc = d->doc;
    if (!d->nullMirrors.empty()) {
      return unreadablef(fmt::format("document {} has a malformed {} mirror", Quote(id), d->nullMirrors.front()));
    }
    for (const auto& [side, m] : doc.Mirrors) {
      if (!m.RelativePath.empty() && !safeRelPath(m.RelativePath)) {
        return unreadablef(fmt::format("document {} has a malformed {} mirror", Quote(id), side));
      }
    }
    for (const auto& c : doc.Conflicts) {
      if (!safeRelPath(c.Path)) {
        return unreadablef(fmt::format("document {} has a malformed conflict copy path", Quote(id)));
      }
    }
    reg.Documents[id] = std::move(d->doc);
  }
  return reg;
}

Result<Registry> LoadRegistry(const std::filesystem::path& file) {
  auto data = base::readWholeFile(file, std::size_t{64} << 20);
  if (!data) {
    if (base::isNotExist(data.error())) return Registry{};
    return unreadablef(data.error().Message());
  }
  return ParseRegistry(*data);
}

Result<> replaceInDir(const base::Dir& dir, const std::string& name, std::string_view bytes, std::string_view tmpPrefix,
                      std::string_view tmpSuffix) {
  std::string tmp;
  base::UniqueFd fd;
  for (int i = 0; i < 16 && !fd; ++i) {
    tmp = std::string(tmpPrefix) + randomPart() + std::string(tmpSuffix);
    auto r = dir.createExclusive(tmp, 0600);
    if (r) {
      fd = std::move(*r);
    } else if (const auto* e = r.error().As<base::SysErrno>(); !e || e->code != EEXIST) {
      return r.error();
    }
  }
  if (!fd) return Error("could not create a temporary file");
  auto fail = [&](const char* what) -> Error {
    const int e = errno;
    Error err = base::pathError(what, dir.shown() / tmp, e);
    fd = base::UniqueFd();
    ::unlinkat(dir.fd(), tmp.c_str(), 0);
    return err;
  };
  if (!base::writeAll(fd.get(), bytes)) return fail("write");
  if (::fsync(fd.get()) != 0) return fail("sync");
  if (::fchmod(fd.get(), 0600) != 0) return fail("chmod");
  if (::close(fd.release()) != 0) return fail("close");
  if (::renameat(dir.fd(), tmp.c_str(), dir.fd(), name.c_str()) != 0) return fail("rename");
  dir.sync();
  return {};
}

Result<> saveRegistryIn(const base::Dir& dir, const std::string& name, const Registry& reg) {
  const std::string bytes = TRY(reg.Bytes());
  return replaceInDir(dir, name, bytes, ".registry-", ".json");
}

Result<> SaveRegistry(const std::filesystem::path& file, const Registry& reg) {
  const auto folder = file.parent_path();
  TRY(base::mkdirAll(folder, 0700));
  base::Dir dir = TRY(base::Dir::Open(folder));
  return saveRegistryIn(dir, file.filename().string(), reg);
}

}  // namespace zz::interchange
