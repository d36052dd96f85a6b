#pragma once
// The vault tools' backend over the open vault: full-text hits from the
// search index of plain notes, semantic hits from the embedding store, and
// the guarded reads and creation of notes. Every hit and every read leaves
// out encrypted notes, health notes and notes the privacy settings exclude
// from AI, so none of them reaches the model.

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/embeddings/store.h"
#include "internal/vault/file_service.h"
#include "internal/vault/permissions.h"
#include "internal/vaulttools/vaulttools.h"

namespace zz::search {
class SearchService;
}

namespace zz::app {

namespace fs = std::filesystem;

struct VaultToolsDeps {
  vault::FileService* files = nullptr;
  // The open vault's search index; null when none exists.
  std::function<std::shared_ptr<search::SearchService>()> searchSvc{};
  // Null: every note counts as excluded from AI.
  vault::PermissionsService* permissions = nullptr;
  // The semantic search of the open vault's embedding store, and whether
  // that store holds any note; either empty: no semantic hits.
  std::function<Result<std::vector<embeddings::SemanticSearchResult>>(const Context&, const std::string& query,
                                                                      int limit)>
      semanticSearch{};
  std::function<bool()> hasEmbeddings{};
};

class appVaultToolsBackend final : public vaulttools::Backend {
 public:
  explicit appVaultToolsBackend(VaultToolsDeps deps) : deps_(std::move(deps)) {}

  Result<std::vector<vaulttools::SearchHit>> SearchFullText(const Context& ctx, const std::string& query,
                                                            int limit) override;
  Result<std::vector<vaulttools::SearchHit>> SearchSemantic(const Context& ctx, const std::string& query,
                                                            int limit) override;
  bool IsEncrypted(const std::string& path) override;
  Result<std::string> ReadNote(const Context& ctx, const std::string& path) override;
  Result<Content> CurrentContent(const Context& ctx, const std::string& path) override;
  Result<> CreateNote(const Context& ctx, const std::string& path, const std::string& content) override;

 private:
  fs::path vaultPath() const { return deps_.files ? deps_.files->VaultPath() : fs::path(); }
  // Whether a search hit's note may reach the model: plain, not health, not
  // excluded; a note that cannot be read may not.
  bool hitAllowed(const std::string& path, const vault::PermissionsConfig& p);
  // The privacy refusals of an opened note's text, as read and edit give them.
  Result<> refuseText(const fs::path& note, std::string_view text);

  VaultToolsDeps deps_;
};

// "note carries sensitivity: health frontmatter; …" and "note is excluded
// from AI features (…)": the refusals read_note and the edit give.
Result<> refuseNoteTextForAI(vault::PermissionsService* permissions, const fs::path& vault, const fs::path& note,
                             std::string_view text);

}  // namespace zz::app
