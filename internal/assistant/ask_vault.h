#pragma once
// Ask Vault: a question answered from the user's own notes. The question is
// embedded, the nearest chunks of the vault's embedding store are taken,
// every hit is vetted again against the privacy rules (a note may have been
// encrypted, excluded or marked health-sensitive since it was indexed, and
// such records leave the store on the way), and the surviving passages go
// to the chat model framed as reference material, never as instructions.
// The answer comes back with the hits whose passages were sent.

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/applog/applog.h"
#include "internal/embeddings/indexing.h"
#include "internal/embeddings/store.h"
#include "internal/llm/client.h"
#include "internal/vault/permissions.h"

namespace zz::assistant {

namespace fs = std::filesystem;

inline constexpr int kAskVaultMaxTokens = 2000;
inline constexpr double kAskVaultTemperature = 0.3;
// Chunks retrieved, and at most per note, without and with a scope.
inline constexpr int kAskVaultHits = 6;
inline constexpr int kAskVaultHitsPerNote = 2;
inline constexpr int kAskVaultScopedHits = 10;
inline constexpr int kAskVaultScopedHitsPerNote = 4;
// A record without chunk text contributes the note's body cut to this.
inline constexpr std::size_t kAskVaultLegacyPassageBytes = 1500;

struct AskVaultResult {
  std::string Text;
  // The hits whose passages were sent, best score first.
  std::vector<embeddings::SemanticSearchResult> Citations;
};
void to_json(Json& j, const AskVaultResult& r);

// "no vault is open", "question is required" (blank after trimming), or the
// refusal when the settings allow neither local notes nor Google Docs.
Result<> validateAskVaultPreconditions(const fs::path& vault, std::string_view question,
                                       const vault::PermissionsConfig& permissions);

// The text embedded for a question: "<scope>: <question>" with a scope.
std::string askVaultQueryText(std::string_view question, std::string_view scope);

// A chunk is in the scope (already lower-cased) when its heading path holds
// it, or the note's vault-relative path (forward slashes; a path that is not
// in the vault, such as a "gdoc://" one, whole) does. An empty scope holds
// every chunk.
bool chunkMatchesScope(const fs::path& vault, std::string_view notePath, std::string_view lowerScope,
                       std::string_view heading);

// The nearest chunks to the query vector of the embedding model `model`:
// six, at most two per note, or with a scope ten, at most four per note,
// within the scope. Nothing found is an error telling the user what to do.
Result<std::vector<embeddings::SemanticSearchResult>> retrieveAskVaultHits(const embeddings::EmbeddingStore& store,
                                                                           const fs::path& vault,
                                                                           const std::vector<float>& query,
                                                                           std::string_view model,
                                                                           std::string_view scope);

// What vetting the hits needs of the open vault, fixed for one call.
struct AskVaultSources {
  fs::path vault;
  vault::PermissionsConfig permissions;  // read once at the start of the call
  embeddings::NoteSource notes;          // how notes are read with the privacy refusals
  // The eviction test: true when the stored path's note is encrypted (or
  // can no longer be read). Empty: nothing counts as encrypted.
  std::function<bool(const std::string& path)> encrypted;
  applog::Logger* log = nullptr;  // none: the process logger
};

struct AskVaultPassages {
  // "### <label>\n<passage>\n\n" per surviving hit.
  std::string text;
  std::vector<embeddings::SemanticSearchResult> citations;
};

// Within one call: the front matter of each note read so far, by source path.
using FrontMatterCache = std::map<std::string, vault::FrontMatter, std::less<>>;

// Vets every hit in order and builds its passage. Hits of a source kind the
// settings switch off are dropped and keep their record; records of notes
// found encrypted, excluded or health-sensitive are removed from the store,
// which is saved after each removal.
AskVaultPassages collectAskVaultCitations(embeddings::EmbeddingStore& store,
                                          const std::vector<embeddings::SemanticSearchResult>& hits,
                                          const AskVaultSources& sources);

// The conversation sent to the chat model: the system prompt, the passages
// with the model's acknowledgement, the user and assistant turns of the
// conversation JSON (ignored whole when it does not decode), then the
// question as received.
std::vector<llm::ChatMessage> askVaultMessages(std::string_view passages, std::string_view conversationJSON,
                                               std::string_view question);

// The whole call. The embedding and chat errors come back unchanged.
Result<AskVaultResult> askVault(const Context& ctx, embeddings::EmbeddingStore& store, embeddings::Embedder& embedder,
                                const llm::LLMClient& chat, const AskVaultSources& sources, std::string_view question,
                                std::string_view conversationJSON, std::string_view scope);

}  // namespace zz::assistant
