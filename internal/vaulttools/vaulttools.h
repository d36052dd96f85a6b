#pragma once
// The assistant's four tools on the user's notes: search by keyword and by
// meaning, read one note, propose a note's new content without writing it,
// and create a new note. The tools never touch the vault themselves: they
// work through a Backend, which the application fills from its file
// service, search index, embedding store and privacy settings.

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/aitools/tool.h"

namespace zz::vaulttools {

inline constexpr Sentinel ErrNoteEncrypted{
    "note is PGP-encrypted; encrypted notes are excluded from AI features (GN-288)"};

// One search result.
struct SearchHit {
  std::string path;  // as the search index or the embedding store names it
  std::string name;
  std::string snippet;
  double score = 0;
  std::string source;  // "fulltext" or "semantic"
};
void to_json(Json& j, const SearchHit& h);

// The result of propose_note_edit; nothing is written.
struct NoteEditProposal {
  std::string path;
  std::string oldText;
  std::string newText;
};
void to_json(Json& j, const NoteEditProposal& p);

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Result<std::vector<SearchHit>> SearchFullText(const Context& ctx, const std::string& query, int limit) = 0;
  virtual Result<std::vector<SearchHit>> SearchSemantic(const Context& ctx, const std::string& query, int limit) = 0;
  // True when the note must be treated as encrypted.
  virtual bool IsEncrypted(const std::string& path) = 0;
  // The note's text as a model may see it.
  virtual Result<std::string> ReadNote(const Context& ctx, const std::string& path) = 0;
  // The note's content; exists false (and no error) when there is no such note.
  struct Content {
    std::string text;
    bool exists = false;
  };
  virtual Result<Content> CurrentContent(const Context& ctx, const std::string& path) = 0;
  virtual Result<> CreateNote(const Context& ctx, const std::string& path, const std::string& content) = 0;
};

// The limit search_notes uses when the model's is absent or out of range.
inline constexpr int kMaxSearchResults = 20;

class Service {
 public:
  explicit Service(std::shared_ptr<Backend> backend) : backend_(std::move(backend)) {}

  // search_notes, read_note, propose_note_edit, create_note, in that order.
  std::vector<aitools::Tool> Tools() const;

  // Full-text then semantic hits, encrypted notes dropped, one hit per path
  // (the higher score; on a tie the earlier, full-text one), best first, at
  // most `limit`. A failing semantic search leaves the full-text hits.
  Result<std::vector<SearchHit>> combinedSearch(const Context& ctx, const std::string& query, int limit) const;

 private:
  std::shared_ptr<Backend> backend_;
};

}  // namespace zz::vaulttools
