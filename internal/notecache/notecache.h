#pragma once
// The Google Docs note cache of the open vault: the plain text of every
// Google Doc the signed-in account lists, so that semantic search, Ask Vault,
// the embeddings and the daily digest can treat Docs like notes without
// asking Google each time. A cached Doc is addressed by the pseudo-path
// "gdoc://" + file id + "/" + its title made safe as a path segment. The
// cache is kept in memory and in the vault's .zedizedu/docscache.json; a
// refresh downloads only the Docs that are new or changed since the last one.

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace zz::notecache {

namespace fs = std::filesystem;

// One cached Doc, also one record of the file.
struct CachedDoc {
  std::string FileID;
  std::string Title;
  std::string Content;       // the Doc exported as plain text
  std::string ModifiedTime;  // RFC 3339 as Drive reported it, compared as text
  bool operator==(const CachedDoc&) const = default;
};

// A Doc as the listing gives it.
struct ListedDoc {
  std::string ID;
  std::string Title;
  std::string ModifiedTime;
};

// Lists every Doc of the account (folder id empty: all of them), newest
// change first.
class DocLister {
 public:
  virtual ~DocLister() = default;
  virtual Result<std::vector<ListedDoc>> ListDocs(const Context& ctx, const std::string& folderId) = 0;
};

// A Doc's plain text.
class DocContentFetcher {
 public:
  virtual ~DocContentFetcher() = default;
  virtual Result<std::string> ExportFileAsPlainText(const Context& ctx, const std::string& fileId) = 0;
};

inline constexpr std::string_view kDocPathPrefix = "gdoc://";

// True when the path begins with "gdoc://".
bool isGoogleDocPath(std::string_view path);
// The file id of a pseudo-path: the text after "gdoc://" up to the next "/"
// (or the end); empty for any other path.
std::string googleDocFileID(std::string_view path);
// A title as a path segment: "/" becomes "-", the ends are trimmed, and an
// empty result is "Untitled".
std::string sanitizeDocPathSegment(std::string_view title);
// The pseudo-path of a Doc.
std::string docPath(const std::string& fileId, std::string_view title);

// How many Doc exports a refresh has in flight at once.
inline constexpr int kRefreshParallelism = 8;

class NoteCache {
 public:
  // The cache of the file at path (not read until Load).
  explicit NoteCache(fs::path path) : path_(std::move(path)) {}
  NoteCache(const NoteCache&) = delete;
  NoteCache& operator=(const NoteCache&) = delete;

  const fs::path& path() const { return path_; }

  // Replaces the cache with the file's records; a missing file is an empty
  // cache. A read or decoding error leaves the cache as it was.
  Result<> Load();
  // Writes every record, sorted by file id, indented by two blanks, through
  // a temporary file (mode 0600: it holds the text of every Doc the account
  // can open, others' included).
  Result<> Save();
  // Lists the Docs; fetches those not cached, with an empty modified time, or
  // whose time differs from the cached one; takes a new title of an
  // unchanged Doc without fetching; drops Docs no longer listed; saves. A
  // failed listing changes nothing; a failed fetch is logged and keeps what
  // was cached. No lock is held across a request; one refresh runs at a
  // time, a second waits and then makes its own.
  Result<> Refresh(const Context& ctx, DocLister& lister, DocContentFetcher& fetcher);

  // The pseudo-path of every cached Doc, in no particular order.
  std::vector<std::string> Paths() const;
  // The cached text of the Doc the pseudo-path names (by its file id only).
  std::optional<std::string> Content(std::string_view path) const;
  // Every cached Doc modified strictly after t; Docs whose time does not
  // read as RFC 3339 are left out.
  std::vector<CachedDoc> ModifiedSince(std::chrono::system_clock::time_point t) const;
  std::size_t size() const;

 private:
  // Writes the file; the caller holds mu_.
  Result<> save() const;

  fs::path path_;
  // Serialises refreshes. Taken before mu_, never while holding it.
  std::mutex refreshMu_;
  // Guards docs_. Leaf lock: never held across a request or a callback.
  mutable std::shared_mutex mu_;
  std::map<std::string, CachedDoc> docs_;
};

// The file's bytes for these records (sorted by file id).
std::string encodeCache(const std::map<std::string, CachedDoc>& docs);

}  // namespace zz::notecache
