/*
 * Forwards search operations to the service of whichever vault is open when the call arrives.
 * Every operation gets that service through svc() before using it, and TRY hands its error back to
 * the caller.
 */
#include "internal/app/search/search_api.h"

#include "internal/vault/guards.h"

namespace zz::app {

Result<std::vector<search::SearchResult>> SearchApi::Search(std::string query, int limit) {
  auto s = TRY(svc());
  return s->Search(query, limit, kSnippetPage);
}
Result<std::vector<std::string>> SearchApi::SearchSnippets(std::string query, std::vector<std::string> paths) {
  auto s = TRY(svc());
  return s->Snippets(query, paths);
}
Result<std::vector<search::SearchResult>> SearchApi::SearchByTag(std::string tag, int limit) {
  auto s = TRY(svc());
  return s->SearchByTag(tag, limit);
}
Result<std::vector<search::SearchResult>> SearchApi::GetPinnedNotes() {
  auto s = TRY(svc());
  return s->GetPinnedNotes();
}
Result<std::vector<search::TagCount>> SearchApi::ListTags() {
  auto s = TRY(svc());
  return s->ListTags();
}
// The path passes the guard the file operations use.
Result<> SearchApi::IndexAllNotes(std::string path) {
  // Checked before the service is looked up, so a refused path gives the guard's error even with
  // no index; the cleaned path is the one indexed.
  auto cleaned = TRY(vault::requireInVault(vaultPath_(), path));
  auto s = TRY(svc());
  return s->IndexVault(cleaned.string());
}
Result<std::shared_ptr<search::SearchService>> SearchApi::svc() {
  // Fetched anew on each call; the shared_ptr keeps the service alive until the operation returns.
  auto s = current_();
  if (!s) return Error(search::kUnavailableMessage);
  return s;
}

}  // namespace zz::app
