#pragma once
// The search family's bound operations: full-text search over the open
// vault's index.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/error.h"
#include "internal/search/search.h"

namespace zz::app {

class SearchApi {
 public:
  // `current` gives the open vault's search service (null before the first
  // opening) and `vaultPath` its folder.
  SearchApi(std::function<std::shared_ptr<search::SearchService>()> current,
            std::function<std::filesystem::path()> vaultPath)
      : current_(std::move(current)), vaultPath_(std::move(vaultPath)) {}

  // The hits of a query; only the first kSnippetPage get their snippet,
  // the rest come from SearchSnippets when the UI shows them.
  static constexpr int kSnippetPage = 12;
  Result<std::vector<search::SearchResult>> Search(std::string query, int limit);
  // The snippet of each path's hit for the query (empty for a path the
  // index does not hold), in order.
  Result<std::vector<std::string>> SearchSnippets(std::string query, std::vector<std::string> paths);
  Result<std::vector<search::SearchResult>> SearchByTag(std::string tag, int limit);
  Result<std::vector<search::SearchResult>> GetPinnedNotes();
  Result<std::vector<search::TagCount>> ListTags();
  // Walks the given folder of the vault into the index; returns when done.
  Result<> IndexAllNotes(std::string path);

 private:
  // The open vault's search service, or "search index is unavailable".
  Result<std::shared_ptr<search::SearchService>> svc();
  std::function<std::shared_ptr<search::SearchService>()> current_;
  std::function<std::filesystem::path()> vaultPath_;
};

}  // namespace zz::app
