#include "internal/vaulttools/vaulttools.h"

#include <algorithm>
#include <unordered_map>

#include "base/text.h"
#include "internal/aitools/tool_args.h"

namespace zz::vaulttools {

void to_json(Json& j, const SearchHit& h) {
  j = Json{{"path", h.path}, {"name", h.name}, {"snippet", h.snippet}, {"score", h.score}, {"source", h.source}};
}

void to_json(Json& j, const NoteEditProposal& p) {
  j = Json{{"path", p.path}, {"oldText", p.oldText}, {"newText", p.newText}};
}

namespace {

constexpr const char* kPathSchemaText = "The note's path, exactly as returned by search_notes.";

std::string schema(const Json& properties, const std::vector<std::string>& required) {
  return base::DumpJson(Json{{"type", "object"}, {"properties", properties}, {"required", required}});
}

Json stringParam(const char* description) { return Json{{"type", "string"}, {"description", description}}; }

// The model's limit when it lies in 1..20, else 20.
int effectiveLimit(const std::optional<std::int64_t>& limit) {
  if (limit && *limit >= 1 && *limit <= kMaxSearchResults) return static_cast<int>(*limit);
  return kMaxSearchResults;
}

// The decoded arguments and the required path (or query).
struct Args {
  Json json;
  std::string required;
};
Result<Args> decode(std::string_view raw, const char* requiredName) {
  Args a;
  a.json = TRY(aitools::DecodeArguments(raw));
  a.required = TRY(aitools::TextArgument(a.json, requiredName));
  TRY(aitools::RequireFields({{requiredName, a.required}}));
  return a;
}

}  // namespace

Result<std::vector<SearchHit>> Service::combinedSearch(const Context& ctx, const std::string& query, int limit) const {
  std::vector<SearchHit> hits = TRY(backend_->SearchFullText(ctx, query, limit));
  if (auto semantic = backend_->SearchSemantic(ctx, query, limit)) {
    hits.insert(hits.end(), semantic->begin(), semantic->end());
  }
  std::vector<SearchHit> kept;
  std::unordered_map<std::string, std::size_t> at;
  for (SearchHit& h : hits) {
    if (backend_->IsEncrypted(h.path)) continue;
    auto [it, fresh] = at.try_emplace(h.path, kept.size());
    if (fresh) {
      kept.push_back(std::move(h));
    } else if (h.score > kept[it->second].score) {
      kept[it->second] = std::move(h);
    }
  }
  std::stable_sort(kept.begin(), kept.end(), [](const SearchHit& a, const SearchHit& b) { return a.score > b.score; });
  if (kept.size() > static_cast<std::size_t>(limit)) kept.resize(static_cast<std::size_t>(limit));
  return kept;
}

std::vector<aitools::Tool> Service::Tools() const {
  std::shared_ptr<Backend> backend = backend_;
  Service self(backend);
  std::vector<aitools::Tool> tools;

  tools.push_back(
      {"search_notes",
       "Search the user's notes by keyword and by meaning (semantic search). Returns matching notes with a short "
       "snippet. PGP-encrypted notes are never included (GN-288).",
       schema({{"query", stringParam("What to search for.")},
               {"limit", {{"type", "integer"}, {"description", "Maximum results to return (default 10)."}}}},
              {"query"}),
       [self](const Context& ctx, std::string_view raw) -> Result<std::string> {
         Args a = TRY(decode(raw, "query"));
         const int limit = effectiveLimit(TRY(aitools::OptionalIntArgument(a.json, "limit")));
         std::vector<SearchHit> hits = TRY(self.combinedSearch(ctx, a.required, limit));
         return aitools::MarshalResult(Json(hits));
       },
       true});

  tools.push_back({"read_note",
                   "Read the full content of one note by its vault-relative path (as returned by search_notes). "
                   "Refuses PGP-encrypted notes (GN-288).",
                   schema({{"path", stringParam(kPathSchemaText)}}, {"path"}),
                   [backend](const Context& ctx, std::string_view raw) -> Result<std::string> {
                     Args a = TRY(decode(raw, "path"));
                     return backend->ReadNote(ctx, a.required);
                   },
                   true});

  tools.push_back(
      {"propose_note_edit",
       "Propose a replacement for an existing note's content. This does NOT write anything -- it returns a diff (old "
       "vs. new content) that the user reviews and applies themselves. Pass the note's full new content, not just the "
       "changed part. Refuses PGP-encrypted notes (GN-288).",
       schema({{"path", stringParam(kPathSchemaText)},
               {"newContent", stringParam("The note's full proposed new content.")}},
              {"path", "newContent"}),
       [backend](const Context& ctx, std::string_view raw) -> Result<std::string> {
         Args a = TRY(decode(raw, "path"));
         auto newContent = TRY(aitools::OptionalTextArgument(a.json, "newContent"));
         if (!newContent) return Error("missing required field: newContent");
         Backend::Content current = TRY(backend->CurrentContent(ctx, a.required));
         if (!current.exists) {
           return Errorf("note {} does not exist -- use create_note to create a new note", Quote(a.required));
         }
         return aitools::MarshalResult(NoteEditProposal{a.required, std::move(current.text), std::move(*newContent)});
       },
       false});

  tools.push_back(
      {"create_note",
       "Create a brand-new note at the given vault-relative path with the given content. Requires the user's explicit "
       "confirmation.",
       schema({{"path", stringParam("Vault-relative path for the new note, e.g. \"ideas/trip-planning.md\".")},
               {"content", stringParam("The new note's content.")}},
              {"path"}),
       [backend](const Context& ctx, std::string_view raw) -> Result<std::string> {
         Args a = TRY(decode(raw, "path"));
         const std::string content = TRY(aitools::TextArgument(a.json, "content"));
         TRY(backend->CreateNote(ctx, a.required, content));
         return aitools::MarshalResult(Json{{"path", a.required}, {"created", true}});
       },
       false});
  return tools;
}

}  // namespace zz::vaulttools
