#include "internal/notecache/notecache.h"

#include <simdjson.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "base/parallel.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "internal/applog/applog.h"

namespace zz::notecache {

namespace {

Error malformed(const fs::path& path, std::string_view what) {
  return Errorf("failed to decode {}: {}", path.string(), what);
}

// One text member of a record; null leaves it empty.
Result<> readText(simdjson::ondemand::value v, std::string& out, const fs::path& path) {
  if (v.is_null()) return {};
  std::string_view s;
  if (v.get_string().get(s)) return malformed(path, "a record's member is not text");
  out.assign(s);
  return {};
}

Result<std::map<std::string, CachedDoc>> decodeCache(const std::string& bytes, const fs::path& path) {
  simdjson::padded_string padded(bytes);
  simdjson::ondemand::parser parser;
  simdjson::ondemand::document doc;
  if (parser.iterate(padded).get(doc)) return malformed(path, "not JSON");
  simdjson::ondemand::array top;
  if (doc.get_array().get(top)) return malformed(path, "not a JSON array");
  std::map<std::string, CachedDoc> docs;
  for (auto item : top) {
    simdjson::ondemand::object obj;
    if (item.get_object().get(obj)) return malformed(path, "a record is not an object");
    CachedDoc d;
    for (auto field : obj) {
      std::string_view key;
      if (field.unescaped_key().get(key)) return malformed(path, "bad key");
      simdjson::ondemand::value v;
      if (field.value().get(v)) return malformed(path, "bad value");
      if (key == "fileId") TRY(readText(v, d.FileID, path));
      else if (key == "title") TRY(readText(v, d.Title, path));
      else if (key == "content") TRY(readText(v, d.Content, path));
      else if (key == "modifiedTime") TRY(readText(v, d.ModifiedTime, path));
    }
    std::string id = d.FileID;
    docs.insert_or_assign(std::move(id), std::move(d));
  }
  if (doc.current_location().error() != simdjson::OUT_OF_BOUNDS) return malformed(path, "text after the array");
  return docs;
}

}  // namespace

bool isGoogleDocPath(std::string_view path) { return base::HasPrefix(path, kDocPathPrefix); }

std::string googleDocFileID(std::string_view path) {
  if (!isGoogleDocPath(path)) return {};
  std::string_view rest = path.substr(kDocPathPrefix.size());
  return std::string(rest.substr(0, rest.find('/')));
}

std::string sanitizeDocPathSegment(std::string_view title) {
  std::string s(title);
  std::replace(s.begin(), s.end(), '/', '-');
  std::string out(base::TrimSpace(s));
  return out.empty() ? "Untitled" : out;
}

std::string docPath(const std::string& fileId, std::string_view title) {
  return std::string(kDocPathPrefix) + fileId + "/" + sanitizeDocPathSegment(title);
}

std::string encodeCache(const std::map<std::string, CachedDoc>& docs) {
  if (docs.empty()) return "[]";
  std::size_t size = 2;
  for (const auto& [id, d] : docs) size += 80 + d.FileID.size() + d.Title.size() + d.Content.size() * 11 / 10;
  std::string out;
  out.reserve(size);
  out += "[\n";
  bool first = true;
  for (const auto& [id, d] : docs) {
    if (!first) out += ",\n";
    first = false;
    out += "  {\n    \"fileId\": ";
    base::AppendJsonString(out, d.FileID);
    out += ",\n    \"title\": ";
    base::AppendJsonString(out, d.Title);
    out += ",\n    \"content\": ";
    base::AppendJsonString(out, d.Content);
    out += ",\n    \"modifiedTime\": ";
    base::AppendJsonString(out, d.ModifiedTime);
    out += "\n  }";
  }
  out += "\n]";
  return out;
}

Result<> NoteCache::Load() {
  std::unique_lock lk(mu_);
  auto bytes = base::readWholeFile(path_);
  if (!bytes) {
    if (base::isNotExist(bytes.error())) {
      docs_.clear();
      return {};
    }
    return bytes.error();
  }
  docs_ = TRY(decodeCache(*bytes, path_));
  return {};
}

Result<> NoteCache::save() const {
  const std::string bytes = encodeCache(docs_);
  TRY(base::mkdirAll(path_.parent_path(), 0700));
  return base::atomicWriteFile(path_, bytes, 0600);
}

Result<> NoteCache::Save() {
  std::unique_lock lk(mu_);
  return save();
}

Result<> NoteCache::Refresh(const Context& ctx, DocLister& lister, DocContentFetcher& fetcher) {
  std::lock_guard one(refreshMu_);
  std::vector<ListedDoc> listed = TRY(lister.ListDocs(ctx, ""));

  // What each listed Doc needs, decided under the read lock, fetched without it.
  std::vector<std::optional<CachedDoc>> updates(listed.size());
  std::vector<std::size_t> toFetch;
  {
    std::shared_lock lk(mu_);
    for (std::size_t i = 0; i < listed.size(); ++i) {
      const ListedDoc& d = listed[i];
      auto it = docs_.find(d.ID);
      if (it != docs_.end() && !d.ModifiedTime.empty() && d.ModifiedTime == it->second.ModifiedTime) {
        if (it->second.Title != d.Title) {
          CachedDoc renamed = it->second;
          renamed.Title = d.Title;
          updates[i] = std::move(renamed);
        }
        continue;
      }
      toFetch.push_back(i);
    }
  }

  // The fetches wait on the network, so they are spread wider than the cores.
  (void)ParallelFor(ctx, toFetch.size(), static_cast<int>(kRefreshParallelism), [&](std::size_t k) {
    const ListedDoc& d = listed[toFetch[k]];
    auto text = fetcher.ExportFileAsPlainText(ctx, d.ID);
    if (!text) {
      applog::Error("notecache: failed to fetch doc content", "fileId", d.ID, "err", text.error().Message());
      return;
    }
    updates[toFetch[k]] = CachedDoc{d.ID, d.Title, std::move(*text), d.ModifiedTime};
  });

  std::unique_lock lk(mu_);
  std::map<std::string, CachedDoc> kept;
  for (const ListedDoc& d : listed) {
    auto it = docs_.find(d.ID);
    if (it != docs_.end()) kept.insert_or_assign(d.ID, std::move(it->second));
  }
  for (auto& u : updates) {
    if (u) {
      std::string id = u->FileID;
      kept.insert_or_assign(std::move(id), std::move(*u));
    }
  }
  docs_ = std::move(kept);
  return save();
}

std::vector<std::string> NoteCache::Paths() const {
  std::shared_lock lk(mu_);
  std::vector<std::string> out;
  out.reserve(docs_.size());
  for (const auto& [id, d] : docs_) out.push_back(docPath(id, d.Title));
  return out;
}

std::optional<std::string> NoteCache::Content(std::string_view path) const {
  const std::string id = googleDocFileID(path);
  if (id.empty()) return std::nullopt;
  std::shared_lock lk(mu_);
  auto it = docs_.find(id);
  if (it == docs_.end()) return std::nullopt;
  return it->second.Content;
}

std::vector<CachedDoc> NoteCache::ModifiedSince(std::chrono::system_clock::time_point t) const {
  std::shared_lock lk(mu_);
  std::vector<CachedDoc> out;
  for (const auto& [id, d] : docs_) {
    auto at = base::ParseRFC3339(d.ModifiedTime);
    if (at && *at > t) out.push_back(d);
  }
  return out;
}

std::size_t NoteCache::size() const {
  std::shared_lock lk(mu_);
  return docs_.size();
}

}  // namespace zz::notecache
