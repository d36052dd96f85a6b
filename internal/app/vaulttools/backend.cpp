/*
 * Serves the model's searches, reads and note creation from the open vault while holding back
 * encrypted, health and AI-excluded notes. Searches take hits from the index or the embedding
 * store, then open each hit's file and drop what the privacy rules refuse. Reads resolve the path,
 * refuse encrypted files, load the text and judge that same text before returning it. Creation
 * checks the path, makes the file, fills it and then adds it to the search index.
 */
#include "internal/app/vaulttools/backend.h"

#include "base/fs.h"
#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/assistant/note_text.h"
#include "internal/embeddings/indexing.h"
#include "internal/search/search.h"
#include "internal/vault/frontmatter.h"
#include "internal/vault/guards.h"
#include "internal/vault/note_errors.h"

namespace zz::app {

using vaulttools::SearchHit;

// Health is tested before the exclusion settings, so a note that breaks both rules is reported as
// a health note. The caller passes the text it is about to return, so what is judged and what is
// handed out cannot differ.
Result<> refuseNoteTextForAI(vault::PermissionsService* permissions, const fs::path& vault, const fs::path& note,
                             std::string_view text) {
  const vault::ParsedNote parsed = vault::ParseFrontMatter(text);
  // Either check is enough to refuse: one looks at the parsed front matter, the other at the raw
  // text.
  if (vault::frontMatterHealthSensitive(parsed.frontMatter) || assistant::HasHealthSensitivity(text)) {
    return Error(embeddings::ErrNoteHealthSensitive);
  }
  // The null test must come first, since it both excludes the note and keeps the pointer from
  // being used.
  const bool excluded = !permissions || vault::isNoteExcludedByPermissions(permissions->currentPermissions(), vault,
                                                                           note.string(), parsed.frontMatter);
  if (excluded) return Error(embeddings::ErrNoteExcludedFromAI);
  return {};
}

// Decides from the file as it is now, not from the index or store, whose record may predate a note
// being sealed or tagged. The caller reads the settings once and passes them in, so all hits of a
// search meet the same rules. Callers must have checked deps_.files.
bool appVaultToolsBackend::hitAllowed(const std::string& path, const vault::PermissionsConfig& p) {
  const fs::path vault = vaultPath();
  auto note = vault::requireUserPath(vault, path);
  if (!note || vault::hasEncryptedPrefix(*note)) return false;
  auto text = deps_.files->ReadFile(*note);
  // Looks at the loaded text as well, which covers a file sealed after the prefix check.
  if (!text || vault::looksPGPEncrypted(*text)) return false;
  const vault::ParsedNote parsed = vault::ParseFrontMatter(*text);
  if (vault::frontMatterHealthSensitive(parsed.frontMatter) || assistant::HasHealthSensitivity(*text)) return false;
  return !vault::isNoteExcludedByPermissions(p, vault, note->string(), parsed.frontMatter);
}

// Filtering comes after the limit, so fewer hits can return than were asked for: with a limit of
// 10 and 3 private notes among the hits, 7 remain. No open vault is an error, but missing
// permissions give an empty list.
Result<std::vector<SearchHit>> appVaultToolsBackend::SearchFullText(const Context&, const std::string& query,
                                                                    int limit) {
  auto svc = deps_.searchSvc ? deps_.searchSvc() : nullptr;
  if (!svc || !deps_.files || vaultPath().empty()) return vault::ErrNoVaultOpen;
  const auto found = TRY(svc->SearchExcludingEncrypted(query, limit));
  if (found.empty()) return std::vector<SearchHit>{};
  if (!deps_.permissions) return std::vector<SearchHit>{};
  const vault::PermissionsConfig p = deps_.permissions->currentPermissions();
  std::vector<SearchHit> out;
  for (const auto& h : found) {
    if (!hitAllowed(h.path, p)) continue;
    out.push_back({h.path, h.name, h.snippet, h.score, "fulltext"});
  }
  return out;
}

// A missing search or an empty store yields no hits rather than an error, and hasEmbeddings is
// asked first so an empty store costs no query. A failing search is passed on as an error.
Result<std::vector<SearchHit>> appVaultToolsBackend::SearchSemantic(const Context& ctx, const std::string& query,
                                                                    int limit) {
  if (!deps_.semanticSearch || !deps_.hasEmbeddings || !deps_.hasEmbeddings()) return std::vector<SearchHit>{};
  const auto found = TRY(deps_.semanticSearch(ctx, query, limit));
  if (found.empty() || !deps_.permissions || !deps_.files) return std::vector<SearchHit>{};
  const vault::PermissionsConfig p = deps_.permissions->currentPermissions();
  std::vector<SearchHit> out;
  for (const auto& h : found) {
    if (!hitAllowed(h.Path, p)) continue;
    out.push_back({h.Path, h.Name, h.Snippet, h.Score, "semantic"});
  }
  return out;
}

// Doubt counts as encrypted: a path the vault guard refuses or a state that cannot be read both
// answer true.
bool appVaultToolsBackend::IsEncrypted(const std::string& path) {
  auto note = vault::requireInVault(vaultPath(), path);
  if (!note) return true;
  auto state = vault::fileEncryptionState(*note);
  return !state || *state;
}

Result<> appVaultToolsBackend::refuseText(const fs::path& note, std::string_view text) {
  return refuseNoteTextForAI(deps_.permissions, vaultPath(), note, text);
}

Result<std::string> appVaultToolsBackend::ReadNote(const Context&, const std::string& path) {
  const fs::path note = TRY(vault::requireUserPath(vaultPath(), path));
  if (vault::hasEncryptedPrefix(note)) return Error(vaulttools::ErrNoteEncrypted);
  const std::string text = TRY(deps_.files->ReadFile(note));
  TRY(refuseText(note, text));
  // Formatted for the model, so a web clip comes back framed and escaped. Edits need the exact
  // text and use CurrentContent instead.
  return assistant::formatNoteForModel(text, 0).text;
}

Result<vaulttools::Backend::Content> appVaultToolsBackend::CurrentContent(const Context&, const std::string& path) {
  const fs::path note = TRY(vault::requireUserPath(vaultPath(), path));
  if (vault::hasEncryptedPrefix(note)) return Error(vaulttools::ErrNoteEncrypted);
  auto text = deps_.files->ReadFile(note);
  if (!text) {
    // A missing note is an empty Content, not an error, so the caller can tell it from a failed
    // read.
    if (base::isNotExist(text.error())) return Content{};
    return text.error();
  }
  // An edit proposal sends the old text back to the model, so it is refused on the same grounds as
  // a read.
  TRY(refuseText(note, *text));
  return Content{std::move(*text), true};
}

Result<> appVaultToolsBackend::CreateNote(const Context&, const std::string& path, const std::string& content) {
  const fs::path vault = vaultPath();
  const fs::path note = TRY(vault::requireDestructiveTarget(vault, path));
  // Only Markdown notes, and never inside a hidden folder (note templates
  // live in one and are not the model's to write).
  if (base::ToLower(note.extension().string()) != ".md") {
    return Errorf("create_note only creates Markdown notes ending in .md, got {}", Quote(path));
  }
  if (vault::inHiddenFolder(vault, note)) {
    return Errorf("create_note does not create notes inside hidden folders, got {}", Quote(path));
  }
  // Creation comes before writing because it fails on an existing note, which stops the call
  // before WriteFile could replace that note's text.
  TRY(deps_.files->CreateFile(note));
  if (!content.empty()) TRY(deps_.files->WriteFile(note, content));
  if (auto svc = deps_.searchSvc ? deps_.searchSvc() : nullptr) {
    // The note is already on disk at this point, so an indexing failure is logged and the call
    // still succeeds.
    if (auto r = svc->IndexNote(note.string()); !r) {
      applog::Error("failed to index AI-created note", "err", r.error().Message());
    }
  }
  return {};
}

}  // namespace zz::app
