#include <filesystem>

#include "base/fs.h"
#include "internal/interchange/registry.h"
#include "internal/synchub/twodrive/twodrive.h"

namespace zz::synchub::twodrive {

namespace {

std::string formatTime(SysTime t) { return base::FormatRFC3339(t, false, base::Fraction::kNanosTrimmed); }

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
  if (!m.MimeType.empty()) j["mimeType"] = m.MimeType;
  if (m.IsNativeDoc) j["isNativeDoc"] = true;
  if (m.HasInlineImages) j["hasInlineImages"] = true;
  if (m.IsDataless) j["isDataless"] = true;
  if (m.Missing) j["missing"] = true;
}

void from_json(const Json& j, ItemMeta& m) {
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

void to_json(Json& j, const BaselineEntry& e) {
  j = Json::object();
  j["key"] = e.Key;
  j["primaryPath"] = e.PrimaryPath;
  j["secondaryPath"] = e.SecondaryPath;
  j["primaryHash"] = e.PrimaryHash;
  j["secondaryHash"] = e.SecondaryHash;
  j["primarySize"] = e.PrimarySize;
  j["secondarySize"] = e.SecondarySize;
  if (e.PushOnly) j["pushOnly"] = true;
  if (e.IsNativeDoc) j["isNativeDoc"] = true;
  j["updatedAt"] = formatTime(e.UpdatedAt);
}

void from_json(const Json& j, BaselineEntry& e) {
  e = BaselineEntry{};
  base::ReadIfPresent(j, "key", e.Key);
  base::ReadIfPresent(j, "primaryPath", e.PrimaryPath);
  base::ReadIfPresent(j, "secondaryPath", e.SecondaryPath);
  base::ReadIfPresent(j, "primaryHash", e.PrimaryHash);
  base::ReadIfPresent(j, "secondaryHash", e.SecondaryHash);
  base::ReadIfPresent(j, "primarySize", e.PrimarySize);
  base::ReadIfPresent(j, "secondarySize", e.SecondarySize);
  base::ReadIfPresent(j, "pushOnly", e.PushOnly);
  base::ReadIfPresent(j, "isNativeDoc", e.IsNativeDoc);
  e.UpdatedAt = parseTime(j, "updatedAt");
}

void to_json(Json& j, const Snapshot& s) {
  j = Json::object();
  j["schemaVersion"] = s.SchemaVersion == 0 ? 1 : s.SchemaVersion;
  j["pairId"] = s.PairID;
  j["exportMode"] = s.ExportMode;
  Json entries = Json::object();
  for (const auto& [k, e] : s.Entries) entries[k] = e;
  j["entries"] = std::move(entries);
}

Result<Snapshot> LoadSnapshot(const std::string& path) {
  auto data = base::readWholeFile(path);
  if (!data) {
    if (base::isNotExist(data.error())) return Snapshot{};
    return data.error();
  }
  auto corrupt = [](const Error& e) { return e.Wrap("corrupt twodrive baseline snapshot"); };
  auto parsed = base::ParseJson(*data);
  if (!parsed) return corrupt(parsed.error());
  if (!parsed->is_object()) return corrupt(Error("the baseline is not a JSON object"));
  Snapshot s;
  try {
    base::ReadIfPresent(*parsed, "schemaVersion", s.SchemaVersion);
    base::ReadIfPresent(*parsed, "pairId", s.PairID);
    base::ReadIfPresent(*parsed, "exportMode", s.ExportMode);
    if (auto it = parsed->find("entries"); it != parsed->end() && !it->is_null()) {
      if (!it->is_object()) return corrupt(Error("entries: not an object"));
      for (auto e = it->begin(); e != it->end(); ++e) s.Entries[e.key()] = e.value().get<BaselineEntry>();
    }
  } catch (const std::exception& e) {
    return corrupt(Error(e.what()));
  }
  if (s.SchemaVersion == 0) s.SchemaVersion = 1;
  return s;
}

Result<> SaveSnapshot(const std::string& path, const Snapshot& snap) {
  const std::filesystem::path target(path);
  const std::filesystem::path folder = target.has_parent_path() ? target.parent_path() : ".";
  TRY(base::mkdirAll(folder, 0755));
  const std::string bytes = base::DumpJson(Json(snap), 2);
  base::Dir dir = TRY(base::Dir::Open(folder));
  return interchange::replaceInDir(dir, target.filename().string(), bytes, ".twodrive-snap-", ".json");
}

}  // namespace zz::synchub::twodrive
