#pragma once
// The search and version families of App's bound operations: full-text
// search over the open vault's index, and a note's saved versions.

#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "internal/search/search.h"
#include "internal/vault/versions.h"

namespace zz::app {

class App;

class SearchApi {
 public:
  explicit SearchApi(App& app) : app_(app) {}
  Result<std::vector<search::SearchResult>> Search(std::string query, int limit);
  Result<std::vector<search::SearchResult>> SearchByTag(std::string tag, int limit);
  Result<std::vector<search::SearchResult>> GetPinnedNotes();
  Result<std::vector<search::TagCount>> ListTags();
  // Walks the given folder of the vault into the index; returns when done.
  Result<> IndexAllNotes(std::string path);

 private:
  // The open vault's search service, or "search index is unavailable".
  Result<std::shared_ptr<search::SearchService>> svc();
  App& app_;
};

class VersionsApi {
 public:
  explicit VersionsApi(App& app) : app_(app) {}
  Result<std::vector<vault::VersionMeta>> ListNoteVersions(std::string path);
  Result<std::string> GetNoteVersion(std::string path, std::string id);
  Result<> RestoreNoteVersion(std::string path, std::string id);
  Result<> DeleteNoteHistory(std::string path);

 private:
  App& app_;
};

}  // namespace zz::app
