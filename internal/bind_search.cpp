// The search and version families: each passes its path through the guard
// the file operations use.
#include "internal/bind_search.h"

#include "internal/app.h"
#include "internal/bind.h"
#include "internal/search/search.h"
#include "internal/vault/file_service.h"
#include "internal/vault/guards.h"
#include "internal/vault/versions.h"

namespace zz::app {

// TRY leaves with the error from svc() when there is no search service, so s is never null on the
// next line. The other queries follow the same pattern.
Result<std::vector<search::SearchResult>> SearchApi::Search(std::string query, int limit) {
  auto s = TRY(svc());
  return s->Search(query, limit);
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
// The path is checked before the service is fetched, so a path the guard refuses gives the guard's
// error even while search is unavailable. Indexing gets the cleaned path, not the caller's text.
Result<> SearchApi::IndexAllNotes(std::string path) {
  auto cleaned = TRY(vault::requireInVault(app_.files().VaultPath(), path));
  auto s = TRY(svc());
  return s->IndexVault(cleaned.string());
}
// Returns a shared pointer so that the caller's copy keeps the service alive until its call ends,
// even if App switches to another one meanwhile. A null service becomes an error here, in one
// place.
Result<std::shared_ptr<search::SearchService>> SearchApi::svc() {
  auto s = app_.currentSearchSvc();
  if (!s) return Error(search::kUnavailableMessage);
  return s;
}

// The guard's result p, not the caller's string, goes on to the file service; the three methods
// below do the same.
Result<std::vector<vault::VersionMeta>> VersionsApi::ListNoteVersions(std::string path) {
  auto p = TRY(vault::requireUserPath(app_.files().VaultPath(), path));
  return app_.files().ListNoteVersions(p);
}
Result<std::string> VersionsApi::GetNoteVersion(std::string path, std::string id) {
  auto p = TRY(vault::requireUserPath(app_.files().VaultPath(), path));
  return app_.files().GetNoteVersion(p, id);
}
// Restoring and deleting pass requireDestructiveTarget, where listing and reading pass
// requireUserPath. A new operation that changes files belongs with the former.
Result<> VersionsApi::RestoreNoteVersion(std::string path, std::string id) {
  auto p = TRY(vault::requireDestructiveTarget(app_.files().VaultPath(), path));
  return app_.files().RestoreNoteVersion(p, id);
}
Result<> VersionsApi::DeleteNoteHistory(std::string path) {
  auto p = TRY(vault::requireDestructiveTarget(app_.files().VaultPath(), path));
  return app_.files().DeleteNoteHistory(p);
}

// Two objects fill the same registry, so each group of names is bound through its own with() call.
void bindSearch(Registry& appOps, App& app) {
  auto& s = app.searchApi();
  auto& v = app.versionsApi();
  appOps.with(s)
      .bind("Search", &SearchApi::Search)
      .bind("SearchByTag", &SearchApi::SearchByTag)
      .bind("GetPinnedNotes", &SearchApi::GetPinnedNotes)
      .bind("ListTags", &SearchApi::ListTags)
      .bind("IndexAllNotes", &SearchApi::IndexAllNotes);
  appOps.with(v)
      .bind("ListNoteVersions", &VersionsApi::ListNoteVersions)
      .bind("GetNoteVersion", &VersionsApi::GetNoteVersion)
      .bind("RestoreNoteVersion", &VersionsApi::RestoreNoteVersion)
      .bind("DeleteNoteHistory", &VersionsApi::DeleteNoteHistory);
}

}  // namespace zz::app
