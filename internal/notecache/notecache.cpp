/*
 * Keeps the plain text of documents in a map by file id and mirrors that map in a JSON file. Load
 * fills the map through decodeCache; Refresh compares a new listing with it, fetches what differs,
 * swaps in a rebuilt map and writes it through save and encodeCache. The readers take mu_ shared
 * and return copies, so their results stay valid after a later refresh.
 */
#include "internal/notecache/notecache.h"

#include <algorithm>
#include <atomic>
#include <thread>

#include "base/fs.h"
#include "base/json.h"
#include "base/parallel.h"
#include "base/text.h"
#include "base/timefmt.h"
#include "internal/applog/applog.h"
#include "internal/jsonio/jsonio.h"

namespace zz::notecache {

namespace {

Error malformed(const fs::path& path, std::string_view what) {
  return Errorf("failed to decode {}: {}", path.string(), what);
}

// The first problem found, in the JSON, its top-level shape or a field, becomes one error naming
// the file, and no partial map is returned. When two records share an id, the later one wins.
Result<std::map<std::string, CachedDoc>> decodeCache(const std::string& bytes, const fs::path& path) {
  jsonio::Parser parser;
  auto top = parser.Parse(bytes);
  if (!top) return malformed(path, "not JSON");
  auto list = top->AsArray();
  if (!list) return malformed(path, "not a JSON array");
  auto docs = jsonio::Decode([&] {
    std::map<std::string, CachedDoc> docs;
    std::size_t i = 0;
    for (jsonio::Value item : *list) {
      jsonio::Reader r(item, jsonio::ItemPath("", i++));
      CachedDoc d;
      r.Str("fileId", d.FileID);
      r.Str("title", d.Title);
      r.Str("content", d.Content);
      r.Str("modifiedTime", d.ModifiedTime);
      // The key is copied out first, because moving d also moves d.FileID.
      std::string id = d.FileID;
      docs.insert_or_assign(std::move(id), std::move(d));
    }
    return docs;
  });
  if (!docs) return malformed(path, docs.error().Message());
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
  // Replacing slashes keeps the title to one path level: " a/b " becomes " a-b " and, once
  // trimmed, "a-b".
  std::replace(s.begin(), s.end(), '/', '-');
  std::string out(base::TrimSpace(s));
  return out.empty() ? "Untitled" : out;
}

std::string docPath(const std::string& fileId, std::string_view title) {
  return std::string(kDocPathPrefix) + fileId + "/" + sanitizeDocPathSegment(title);
}

std::string encodeCache(const std::map<std::string, CachedDoc>& docs) {
  if (docs.empty()) return "[]";
  // An estimate for reserve alone: a content of 1000 bytes counts as 1100 to leave room for
  // escapes. If it is too low, the string simply grows.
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
  // TRY returns before the assignment when decoding fails, which is what keeps the old records.
  docs_ = TRY(decodeCache(*bytes, path_));
  return {};
}

// Takes no lock itself, since both callers already hold mu_ and a thread must not lock a
// shared_mutex it already owns.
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
          // Works on a copy, because a shared lock allows no change to docs_.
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
      // The slot stays empty, so the merge below keeps any old record with its old time, and the
      // next refresh tries the fetch again while the times still differ.
      applog::Error("notecache: failed to fetch doc content", "fileId", d.ID, "err", text.error().Message());
      return;
    }
    updates[toFetch[k]] = CachedDoc{d.ID, d.Title, std::move(*text), d.ModifiedTime};
  });

  std::unique_lock lk(mu_);
  // Built from the listing, so records no longer listed fall away. docs_ is searched again because
  // the lock was released during the fetches. The updates go in last so that they replace the old
  // records.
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
