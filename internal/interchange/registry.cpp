/*
 * Turns the sync registry into JSON and back, and replaces files in a folder in one step. Loading
 * runs from LoadRegistry to ParseRegistry, which cuts out the first JSON value, decodes it
 * strictly, then checks the version and each record; a failure on the way becomes
 * ErrRegistryUnreadable. Saving runs from Registry::Bytes through saveRegistryIn to replaceInDir.
 * The decode and write functions come in pairs and must name the same keys, because a key the
 * decoder doesn't know makes the whole file unreadable.
 */
#include "internal/interchange/registry.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "base/digest.h"
#include "base/fs.h"
#include "base/json.h"
#include "base/text.h"
#include "internal/interchange/ports.h"
#include "internal/jsonio/jsonio.h"

namespace zz::interchange {

namespace {

using jsonio::Reader;
using jsonio::Value;
using jsonio::Writer;

// Stands for "no time" in the file; ParseTime turns it back into an empty Time.
constexpr const char* kZeroTime = "0001-01-01T00:00:00Z";

Error unreadablef(std::string detail) { return Error::Because(ErrRegistryUnreadable, detail); }

// ---- strict decoding: every record names its keys, types are checked.

void refuseUnknown(const Reader& r, std::string_view where) {
  // Has to run after all reads of a record: a key counts as known only once it has been asked for,
  // so an earlier call would refuse valid fields.
  if (auto k = r.FirstUnused()) jsonio::Fail(where, fmt::format("unknown field {}", Quote(*k)));
}

// An absent key leaves out untouched. A key that is present but holds "" isn't treated as absent:
// it goes on to ParseTime like any other text.
void readTime(Reader& r, std::string_view key, Time& out, const std::string& where) {
  std::string s;
  r.Str(key, s);
  if (s.empty() && !r.Member(key)) return;
  auto t = ParseTime(s);
  if (!t) jsonio::Fail(jsonio::MemberPath(where, key), t.error().Message());
  out = *t;
}

// Relies on Fail not returning, since the object is dereferenced right after it.
jsonio::Object objectOf(Value e, const std::string& where) {
  auto o = e.AsObject();
  if (!o) jsonio::Fail(where, "expected an object");
  return *o;
}

Fingerprint decodeFingerprint(Value e, const std::string& where) {
  Reader r(e, where);
  Fingerprint f;
  // Starts at 0 because writeFingerprint leaves out a size of 0, so an absent key has to read as
  // 0.
  long long size = 0;
  r.Int64("size", size);
  f.Size = size;
  readTime(r, "mtime", f.MTime, where);
  r.Str("hash", f.Hash);
  r.Str("headRevisionId", f.HeadRevisionID);
  r.Str("modifiedTime", f.ModifiedTime);
  r.Bool("missing", f.Missing);
  refuseUnknown(r, where);
  return f;
}

// An absent fingerprint keeps the value that out already has, which for a fresh record is the
// default one.
void readFingerprint(Reader& r, std::string_view key, Fingerprint& out, const std::string& where) {
  if (auto v = r.Member(key)) out = decodeFingerprint(*v, where + "." + std::string(key));
}

// Each key here has its counterpart in writeMirror. A field added only to the writer would make
// the next load refuse the file as having an unknown field.
Mirror decodeMirror(Value e, const std::string& where) {
  Reader r(e, where);
  Mirror m;
  r.Str("fileId", m.FileID);
  r.Str("parentId", m.ParentID);
  r.Str("relativePath", m.RelativePath);
  readFingerprint(r, "lastSeen", m.LastSeen, where);
  r.Str("base", m.Base);
  readFingerprint(r, "observed", m.Observed, where);
  readTime(r, "lastChange", m.LastChange, where);
  r.Str("force", m.force);
  r.Str("state", m.state);
  r.Str("reason", m.Reason);
  readTime(r, "checkedOutUntil", m.CheckedOutUntil, where);
  r.Bool("pushOnly", m.PushOnly);
  r.Bool("viewOnly", m.ViewOnly);
  r.StrList("inventory", m.Inventory);
  r.Str("transport", m.Transport);
  refuseUnknown(r, where);
  return m;
}

// A document record; its null mirrors are noted so that validation can
// name them.
struct DecodedDocument {
  Document doc;
  std::vector<std::string> nullMirrors;
};

DecodedDocument decodeDocument(Value e, const std::string& where) {
  Reader r(e, where);
  DecodedDocument d;
  Document& doc = d.doc;
  r.Str("kind", doc.kind);
  r.Str("path", doc.Path);
  readFingerprint(r, "hub", doc.Hub, where);
  if (auto mirrors = r.Member("mirrors")) {
    for (auto [key, value] : objectOf(*mirrors, where + ".mirrors")) {
      const std::string side(key);
      // A null mirror is noted instead of failing here, so that the version is checked first and
      // the later message can name both document and side.
      if (value.IsNull()) {
        d.nullMirrors.push_back(side);
        continue;
      }
      doc.Mirrors[side] = decodeMirror(value, where + ".mirrors." + side);
    }
  }
  if (auto cs = r.Member("conflicts")) {
    auto a = cs->AsArray();
    if (!a) jsonio::Fail(where + ".conflicts", "expected a list");
    for (Value c : *a) {
      Conflict conflict;
      // A null entry still adds an empty Conflict, so the path check in ParseRegistry gets to see
      // it.
      if (!c.IsNull()) {
        const std::string cw = where + ".conflicts";
        Reader cr(c, cw);
        cr.Str("side", conflict.side);
        cr.Str("path", conflict.Path);
        readTime(cr, "at", conflict.At, cw);
        refuseUnknown(cr, cw);
      }
      doc.Conflicts.push_back(std::move(conflict));
    }
  }
  r.StrList("inventory", doc.Inventory);
  r.Bool("encrypted", doc.Encrypted);
  r.Str("winner", doc.Winner);
  refuseUnknown(r, where);
  return d;
}

// A missing section gives an empty state. The key doubles as the location named in error messages.
RootRegistryState decodeRoot(Reader& top, const char* key) {
  RootRegistryState s;
  if (auto v = top.Member(key)) {
    Reader r(*v, key);
    r.Str("rootRef", s.RootRef);
    r.Str("transport", s.Transport);
    refuseUnknown(r, key);
  }
  return s;
}

// The first JSON value of the text: an object is cut where it closes, so
// whatever follows it is never read.
std::string_view firstValue(std::string_view data) {
  std::size_t start = 0;
  while (start < data.size() && std::string_view(" \t\r\n").find(data[start]) != std::string_view::npos) ++start;
  if (start < data.size() && data[start] == '{') {
    // The end is one past the closing brace and counts from the start of data: for "  {} tail" it
    // is 4, and "  {}" is returned. An object that never closes falls through to the last return,
    // so the parser sees all of it.
    if (auto end = base::JsonObjectEnd(data, start)) return data.substr(0, *end);
  }
  // For blank text start equals the size, substr gives an empty view, and the whole text goes to
  // the parser.
  if (data.substr(start, 4) == "null") return data.substr(0, start + 4);
  return data;
}

// ---- encoding, in the field orders of the records.

void writeTime(Writer& w, std::string_view key, const Time& t) { w.Member(key, FormatTime(t)); }

// Optional parts are left out when empty, but mtime is written every time, as the zero time if
// there is none.
void writeFingerprint(Writer& w, std::string_view key, const Fingerprint& f) {
  w.Key(key);
  w.BeginObject();
  if (f.Size != 0) {
    w.Key("size");
    w.Int(f.Size);
  }
  writeTime(w, "mtime", f.MTime);
  w.MemberIfNotEmpty("hash", f.Hash);
  w.MemberIfNotEmpty("headRevisionId", f.HeadRevisionID);
  w.MemberIfNotEmpty("modifiedTime", f.ModifiedTime);
  if (f.Missing) {
    w.Key("missing");
    w.Bool(true);
  }
  w.EndObject();
}

void writeStrings(Writer& w, std::string_view key, const std::vector<std::string>& items) {
  if (items.empty()) return;
  w.Key(key);
  w.BeginArray();
  for (const auto& i : items) w.String(i);
  w.EndArray();
}

// Only true is ever written; an absent flag reads back as false.
void writeFlag(Writer& w, std::string_view key, bool on) {
  if (!on) return;
  w.Key(key);
  w.Bool(true);
}

void writeMirror(Writer& w, const Mirror& m) {
  w.BeginObject();
  w.MemberIfNotEmpty("fileId", m.FileID);
  w.MemberIfNotEmpty("parentId", m.ParentID);
  w.MemberIfNotEmpty("relativePath", m.RelativePath);
  writeFingerprint(w, "lastSeen", m.LastSeen);
  w.MemberIfNotEmpty("base", m.Base);
  writeFingerprint(w, "observed", m.Observed);
  writeTime(w, "lastChange", m.LastChange);
  w.MemberIfNotEmpty("force", m.force);
  // Written even when empty, unlike the optional strings around it.
  w.Member("state", m.state);
  w.MemberIfNotEmpty("reason", m.Reason);
  writeTime(w, "checkedOutUntil", m.CheckedOutUntil);
  writeFlag(w, "pushOnly", m.PushOnly);
  writeFlag(w, "viewOnly", m.ViewOnly);
  writeStrings(w, "inventory", m.Inventory);
  w.MemberIfNotEmpty("transport", m.Transport);
  w.EndObject();
}

void writeDocument(Writer& w, const Document& d) {
  w.BeginObject();
  w.Member("kind", d.kind);
  w.Member("path", d.Path);
  writeFingerprint(w, "hub", d.Hub);
  if (!d.Mirrors.empty()) {
    w.Key("mirrors");
    w.BeginObject();
    for (const auto& [side, m] : d.Mirrors) {
      w.Key(side);
      writeMirror(w, m);
    }
    w.EndObject();
  }
  if (!d.Conflicts.empty()) {
    w.Key("conflicts");
    w.BeginArray();
    for (const auto& c : d.Conflicts) {
      w.BeginObject();
      w.Member("side", c.side);
      w.Member("path", c.Path);
      writeTime(w, "at", c.At);
      w.EndObject();
    }
    w.EndArray();
  }
  writeStrings(w, "inventory", d.Inventory);
  writeFlag(w, "encrypted", d.Encrypted);
  w.MemberIfNotEmpty("winner", d.Winner);
  w.EndObject();
}

}  // namespace

// Asks for the offset at t itself, because one place can have different offsets in summer and
// winter.
Time Time::Local(SysTime t) { return Of(t, base::LocalOffsetSeconds(t)); }

// Compares the moment and ignores the offset: 12:00+02:00 and 10:00Z are the same instant here,
// but differ under operator==. The zero test comes first because an empty Time has no value to
// read.
bool Time::SameInstant(const Time& o) const {
  if (IsZero() || o.IsZero()) return IsZero() == o.IsZero();
  return value->time == o.value->time;
}

// Stricter than SameInstant: the offsets must match as well.
bool operator==(const Time& a, const Time& b) {
  if (a.IsZero() || b.IsZero()) return a.IsZero() == b.IsZero();
  return a.value->time == b.value->time && a.value->offsetSeconds == b.value->offsetSeconds;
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
      // Drops a fraction of zeros: ".000Z" becomes "Z" and counts as no time. With ".5Z" the rest
      // is "5Z", which matches nothing below, so the text is parsed as a real time.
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

// Decides by the first kind of evidence that either side has: missing, then hash, then revision,
// then size and time. A hash on one side only means unequal, even if size and time agree, so a
// fingerprint with a hash never matches one without.
bool Fingerprint::Equal(const Fingerprint& o) const {
  if (Missing || o.Missing) return Missing && o.Missing;
  if (!Hash.empty() || !o.Hash.empty()) return Hash == o.Hash;
  if (!HeadRevisionID.empty() || !o.HeadRevisionID.empty()) {
    return HeadRevisionID == o.HeadRevisionID && ModifiedTime == o.ModifiedTime;
  }
  // Uses SameInstant, so the same file time noted under another offset doesn't look like a change.
  return Size == o.Size && MTime.SameInstant(o.MTime);
}

// A fingerprint with only Missing set isn't zero: knowing that a file is absent differs from
// knowing nothing.
bool Fingerprint::IsZero() const {
  return Size == 0 && MTime.IsZero() && Hash.empty() && HeadRevisionID.empty() && ModifiedTime.empty() && !Missing;
}

// Takes the state with the highest rank among the mirrors: with ranks 0, 2 and 1 the second one
// decides. On a tie the first one met stays, and with no mirrors, or none ranked above 0, the
// document is in sync.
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

// Null when there is no such side. The pointer leads into Mirrors, so it must not be kept past the
// removal of that entry.
Mirror* Document::mirror(std::string_view side) {
  auto it = Mirrors.find(std::string(side));
  return it == Mirrors.end() ? nullptr : &it->second;
}

const Mirror* Document::mirror(std::string_view side) const {
  auto it = Mirrors.find(std::string(side));
  return it == Mirrors.end() ? nullptr : &it->second;
}

Result<std::string> Registry::Bytes() const {
  Writer w(512 + Documents.size() * 1024);
  w.BeginObject();
  w.Key("version");
  w.Int(Version);
  w.Key("documents");
  w.BeginObject();
  for (const auto& [id, d] : Documents) {
    w.Key(id);
    writeDocument(w, d);
  }
  w.EndObject();
  // This section and the two below are written even when empty; only their fields are optional.
  w.Key("google");
  w.BeginObject();
  w.MemberIfNotEmpty("changesPageToken", Google.ChangesPageToken);
  w.EndObject();
  for (const auto& [key, root] :
       {std::pair<const char*, const RootRegistryState*>{"apple", &Apple}, {"proton", &Proton}}) {
    w.Key(key);
    w.BeginObject();
    w.MemberIfNotEmpty("rootRef", root->RootRef);
    w.MemberIfNotEmpty("transport", root->Transport);
    w.EndObject();
  }
  w.EndObject();
  return w.Take();
}

// Walks through all the documents; if two have the same path, the one with the lower id is
// returned.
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
  // Each thread reuses its own parser from call to call, so no lock is needed.
  thread_local jsonio::Parser parser;
  auto parsed = parser.Parse(firstValue(data));
  if (!parsed) return unreadablef(parsed.error().Message());
  const Value root = *parsed;
  Registry reg;
  // Text without a version key, or a bare null, keeps this 0 for the check below instead of a
  // default that a new Registry may bring along.
  reg.Version = 0;
  // Decoding first (unknown keys and wrong types anywhere), then the
  // version, then the records' own rules.
  std::vector<std::pair<std::string, std::optional<DecodedDocument>>> docs;
  if (!root.IsNull()) {
    // Failures raised by Fail anywhere inside the lambda arrive here as one error result.
    auto decoded = jsonio::Decode([&] {
      Reader top(root, "registry");
      top.Int("version", reg.Version);
      if (auto d = top.Member("documents")) {
        for (auto [key, value] : objectOf(*d, "registry.documents")) {
          const std::string id(key);
          if (value.IsNull()) {
            // Held back as an empty entry, so that the version check comes before the complaint
            // about this document.
            docs.emplace_back(id, std::nullopt);
          } else {
            docs.emplace_back(id, decodeDocument(value, "documents." + id));
          }
        }
      }
      if (auto g = top.Member("google")) {
        Reader gr(*g, "google");
        gr.Str("changesPageToken", reg.Google.ChangesPageToken);
        refuseUnknown(gr, "google");
      }
      reg.Apple = decodeRoot(top, "apple");
      reg.Proton = decodeRoot(top, "proton");
      refuseUnknown(top, "registry");
    });
    if (!decoded) return unreadablef(decoded.error().Message());
  }
  // Comes after decoding, so a file of another version that also has an unknown field is reported
  // for the field, not for the version.
  if (reg.Version != kRegistryVersion) {
    return unreadablef(fmt::format("version {}, this build reads {}", reg.Version, kRegistryVersion));
  }
  for (auto& [id, d] : docs) {
    // The test for an empty entry must come first, since the others read through d. One bad
    // document refuses the whole registry; no partial one is returned.
    if (!d || !KindValid(d->doc.kind) || !safeRelPath(d->doc.Path)) {
      return unreadablef(fmt::format("document {} is malformed", Quote(id)));
    }
    const Document& doc = d->doc;
    if (!d->nullMirrors.empty()) {
      return unreadablef(fmt::format("document {} has a malformed {} mirror", Quote(id), d->nullMirrors.front()));
    }
    for (const auto& [side, m] : doc.Mirrors) {
      // An empty relative path is allowed, as writeMirror leaves the field out when there is none.
      // A conflict's path has no such exception.
      if (!m.RelativePath.empty() && !safeRelPath(m.RelativePath)) {
        return unreadablef(fmt::format("document {} has a malformed {} mirror", Quote(id), side));
      }
    }
    for (const auto& c : doc.Conflicts) {
      if (!safeRelPath(c.Path)) {
        return unreadablef(fmt::format("document {} has a malformed conflict copy path", Quote(id)));
      }
    }
    // Moves the record out only after all its checks; doc refers to the same object and must not
    // be read after this.
    reg.Documents[id] = std::move(d->doc);
  }
  return reg;
}

Result<Registry> LoadRegistry(const std::filesystem::path& file) {
  // Reads at most 64 MiB.
  auto data = base::readWholeFile(file, std::size_t{64} << 20);
  if (!data) {
    // Only a file that doesn't exist counts as an empty registry. If other read errors did too,
    // the next save would replace a full registry with an empty one.
    if (base::isNotExist(data.error())) return Registry{};
    return unreadablef(data.error().Message());
  }
  return ParseRegistry(*data);
}

// Writes the bytes to a new file first and then ends in one of three ways: an exchange that
// depends on the caller's check of the displaced file, a commit that refuses a taken name, or a
// plain replacement. If a check is given, noReplace isn't looked at.
Result<> replaceInDir(const base::Dir& dir, const std::string& name, std::string_view bytes, bool noReplace,
                      const DisplacedCheck& displacedWasExpected, const WriteMode& how) {
  auto w = TRY(base::AtomicFileWriter::Create(dir, name));
  TRY(w.Write(bytes));
  // Only a privileged process may give a file away; anyone else keeps it.
  if (how.owner) (void)::fchown(w.fd(), how.owner->first, how.owner->second);
  if (displacedWasExpected) {
    // The mode has to be set in this step, because ExchangeIf takes none.
    TRY(w.Prepare(how.mode));
    return w.ExchangeIf(displacedWasExpected);
  }
  if (!noReplace) return w.Commit(how.mode);
  auto r = w.CommitNoReplace(how.mode);
  // On success e is null and r is returned as it is. Only EEXIST becomes ErrFileExists; other
  // errors pass through unchanged.
  if (const auto* e = r ? nullptr : r.error().As<base::SysErrno>(); e && e->code == EEXIST) {
    return Error::Because(ErrFileExists, name);
  }
  return r;
}

Result<> saveRegistryIn(const base::Dir& dir, const std::string& name, const Registry& reg) {
  // Encoding comes before any file is touched, so a failure here leaves the old registry in place.
  const std::string bytes = TRY(reg.Bytes());
  return replaceInDir(dir, name, bytes);
}

Result<> SaveRegistry(const std::filesystem::path& file, const Registry& reg) {
  const auto folder = file.parent_path();
  // Creates the folder for its owner only, as it may not exist before the first save.
  TRY(base::mkdirAll(folder, 0700));
  base::Dir dir = TRY(base::Dir::Open(folder));
  return saveRegistryIn(dir, file.filename().string(), reg);
}

}  // namespace zz::interchange
