/*
 * Turns item metadata and the baseline snapshot into JSON and back. ItemMeta goes through the Json
 * conversion functions, while snapshots use the jsonio reader and writer, with LoadSnapshot and
 * SaveSnapshot as their entry points. Both forms write times through formatTime, but each has its
 * own time reader because they report a bad time differently.
 */
#include <filesystem>

#include "base/fs.h"
#include "internal/jsonio/jsonio.h"
#include "internal/synchub/twodrive/twodrive.h"

namespace zz::synchub::twodrive {

namespace {

// Trailing zeros of the fraction are dropped, so half a second is written as ".5" and reads back
// to the same time.
std::string formatTime(SysTime t) { return base::FormatRFC3339(t, false, base::Fraction::kNanosTrimmed); }

// A missing or non-string member gives the default time; a string that does not parse throws, with
// the member's name in the message.
SysTime parseTime(const Json& j, const char* key) {
  auto it = j.find(key);
  if (it == j.end() || !it->is_string()) return {};
  auto t = base::ParseRFC3339(it->get<std::string>());
  if (!t) throw std::runtime_error(fmt::format("{}: {}", key, t.error().Message()));
  return *t;
}

}  // namespace

void to_json(Json& j, const ItemMeta& m) {
  j = Json::object();
  j["relPath"] = m.RelPath;
  j["size"] = m.Size;
  j["modTime"] = formatTime(m.ModTime);
  j["hash"] = m.Hash;
  // The members from here on are written only when set; from_json restores the defaults for those
  // left out.
  if (!m.MimeType.empty()) j["mimeType"] = m.MimeType;
  if (m.IsNativeDoc) j["isNativeDoc"] = true;
  if (m.HasInlineImages) j["hasInlineImages"] = true;
  if (m.IsDataless) j["isDataless"] = true;
  if (m.Missing) j["missing"] = true;
}

void from_json(const Json& j, ItemMeta& m) {
  // Starts from a fresh item so that members absent from the JSON cannot keep values from an
  // earlier use of m.
  m = ItemMeta{};
  base::ReadIfPresent(j, "relPath", m.RelPath);
  base::ReadIfPresent(j, "size", m.Size);
  m.ModTime = parseTime(j, "modTime");
  base::ReadIfPresent(j, "hash", m.Hash);
  base::ReadIfPresent(j, "mimeType", m.MimeType);
  base::ReadIfPresent(j, "isNativeDoc", m.IsNativeDoc);
  base::ReadIfPresent(j, "hasInlineImages", m.HasInlineImages);
  base::ReadIfPresent(j, "isDataless", m.IsDataless);
  base::ReadIfPresent(j, "missing", m.Missing);
}

namespace {


SysTime readTime(jsonio::Reader& r, const char* key) {
  std::string text;
  r.Str(key, text);
  // An absent or empty time is accepted as the default time; other text must parse or the whole
  // load is refused.
  if (text.empty()) return {};
  auto t = base::ParseRFC3339(text);
  if (!t) jsonio::Fail(key, t.error().Message());
  return *t;
}

BaselineEntry readEntry(jsonio::Value e) {
  jsonio::Reader r(e, "entry");
  BaselineEntry out;
  long long n = 0;
  r.Str("key", out.Key);
  r.Str("primaryPath", out.PrimaryPath);
  r.Str("secondaryPath", out.SecondaryPath);
  r.Str("primaryHash", out.PrimaryHash);
  r.Str("secondaryHash", out.SecondaryHash);
  r.Int64("primarySize", n);
  out.PrimarySize = n;
  // n still holds the primary size here; without the reset, an entry lacking secondarySize would
  // take that over.
  n = 0;
  r.Int64("secondarySize", n);
  out.SecondarySize = n;
  r.Bool("pushOnly", out.PushOnly);
  r.Bool("isNativeDoc", out.IsNativeDoc);
  out.UpdatedAt = readTime(r, "updatedAt");
  return out;
}

void writeEntry(jsonio::Writer& w, const BaselineEntry& e) {
  w.BeginObject();
  w.Member("key", e.Key);
  w.Member("primaryPath", e.PrimaryPath);
  w.Member("secondaryPath", e.SecondaryPath);
  w.Member("primaryHash", e.PrimaryHash);
  w.Member("secondaryHash", e.SecondaryHash);
  w.Key("primarySize");
  w.Int(e.PrimarySize);
  w.Key("secondarySize");
  w.Int(e.SecondarySize);
  // Both flags are left out when false, which readEntry takes as false.
  if (e.PushOnly) {
    w.Key("pushOnly");
    w.Bool(true);
  }
  if (e.IsNativeDoc) {
    w.Key("isNativeDoc");
    w.Bool(true);
  }
  w.Member("updatedAt", formatTime(e.UpdatedAt));
  w.EndObject();
}

}  // namespace

Result<Snapshot> LoadSnapshot(const std::string& path) {
  auto data = base::readWholeFile(path);
  if (!data) {
    // Only a file that does not exist counts as an empty baseline. Other read errors are returned,
    // so an unreadable snapshot is not mistaken for a new pair.
    if (base::isNotExist(data.error())) return Snapshot{};
    return data.error();
  }
  auto corrupt = [](std::string_view why) {
    return Error(std::string(why)).Wrap("corrupt twodrive baseline snapshot");
  };
  jsonio::Parser parser;
  auto root = parser.Parse(std::string_view(*data));
  if (!root) return corrupt(root.error().Message());
  Snapshot s;
  // The lambda returns nothing, so a wrongly typed "entries" leaves through this variable. Its
  // error already has the corrupt prefix, unlike the one from Decode, which gets it below.
  std::optional<Error> refused;
  auto read = jsonio::Decode([&] {
    jsonio::Reader r(*root, "snapshot");
    r.Int("schemaVersion", s.SchemaVersion);
    r.Str("pairId", s.PairID);
    r.Str("exportMode", s.ExportMode);
    if (auto entries = r.Member("entries")) {
      auto obj = entries->AsObject();
      if (!obj) {
        refused = corrupt("entries: expected an object");
        return;
      }
      // The map key is the member's name, not the "key" stored inside the entry; nothing here
      // checks that the two agree.
      for (auto [key, value] : *obj) s.Entries[std::string(key)] = readEntry(value);
    }
  });
  if (!read) return corrupt(read.error().Message());
  if (refused) return *refused;
  // A version written as 0 is read as 1, the same rule SaveSnapshot applies when writing.
  if (s.SchemaVersion == 0) s.SchemaVersion = 1;
  return s;
}

Result<> SaveSnapshot(const std::string& path, const Snapshot& snap) {
  const std::filesystem::path target(path);
  // A bare file name has no parent, so its folder is the current one.
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  TRY(base::mkdirAll(folder, 0755));
  jsonio::Writer w(256 + 400 * snap.Entries.size());
  w.BeginObject();
  w.Key("schemaVersion");
  w.Int(snap.SchemaVersion == 0 ? 1 : snap.SchemaVersion);
  w.Member("pairId", snap.PairID);
  w.Member("exportMode", snap.ExportMode);
  w.Key("entries");
  w.BeginObject();
  // The map is walked in key order, so the order of entries in the file does not depend on when
  // they were added.
  for (const auto& [k, e] : snap.Entries) {
    w.Key(k);
    writeEntry(w, e);
  }
  w.EndObject();
  w.EndObject();
  return base::atomicWriteFile(target, w.Take(), 0600);
}

}  // namespace zz::synchub::twodrive
