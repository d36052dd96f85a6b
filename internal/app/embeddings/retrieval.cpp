// Semantic search, related notes and Ask Vault over the open vault's store.
// The first two send no note text to a chat model; only the query, or a
// note without a record yet, reaches the embedding model. Ask Vault sends
// the passages that survive its privacy vetting to the chat model.
#include <fmt/format.h>

#include "base/text.h"
#include "internal/app/embeddings/feature.h"
#include "internal/vault/guards.h"

namespace zz::app {

namespace {

// 1841 as "1,841".
std::string groupedCount(int n) {
  std::string digits = std::to_string(n);
  for (int i = static_cast<int>(digits.size()) - 3; i > 0 && digits[i - 1] != '-'; i -= 3) digits.insert(i, ",");
  return digits;
}

constexpr int kSearchLimit = 20;
constexpr int kRelatedLimit = 5;

// The mean of the chunk vectors of the first vector's length; empty when no
// chunk has a vector.
std::vector<float> centroid(const std::vector<embeddings::ChunkEmbedding>& chunks) {
  std::vector<float> sum;
  int n = 0;
  for (const auto& c : chunks) {
    if (c.Vector.empty()) continue;
    if (sum.empty()) sum.assign(c.Vector.size(), 0.0f);
    if (c.Vector.size() != sum.size()) continue;
    for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += c.Vector[i];
    ++n;
  }
  for (float& v : sum) v /= static_cast<float>(n);
  return sum;
}

// The user's words for a note the reader refused. The health refusal
// matches the exclusion too, so it is tested first.
Error relatedRefusal(const Error& err) {
  if (err.Is(embeddings::ErrNoteEncrypted)) return Error("encrypted notes are excluded from AI features");
  if (err.Is(embeddings::ErrNoteHealthSensitive)) return Error("health notes are excluded from AI features");
  if (err.Is(embeddings::ErrNoteExcludedFromAI)) {
    return Error("this note is excluded from AI features by your Permissions & Privacy settings");
  }
  if (err.Is(embeddings::ErrNoteNoContent)) return Error("this note has no content to find related notes for");
  return err;
}

}  // namespace

Result<std::vector<embeddings::SemanticSearchResult>> EmbeddingsFeature::AISemanticSearch(const Context& ctx,
                                                                                          std::string query,
                                                                                          int limit) {
  if (vaultPath().empty()) return Error(embeddings::ErrNoVaultOpen);
  if (base::TrimSpace(query).empty()) return std::vector<embeddings::SemanticSearchResult>{};
  auto store = currentEmbeddings();
  if (store->path().empty()) return Error(embeddings::ErrNoVaultOpen);
  ClientEmbedder e = embedder();
  std::vector<float> v = TRY(e.Embed(ctx, query));
  return store->TopN(v, e.Model(), limit > 0 ? limit : kSearchLimit, "");
}

Result<std::vector<embeddings::SemanticSearchResult>> EmbeddingsFeature::AIRelatedNotes(const Context& ctx,
                                                                                        std::string path, int limit) {
  const fs::path vault = vaultPath();
  if (vault.empty()) return Error(embeddings::ErrNoVaultOpen);
  if (path.empty()) return Error("path is required");
  const std::string note = TRY(vault::requireUserPath(vault, path)).string();
  if (limit <= 0) limit = kRelatedLimit;
  auto store = currentEmbeddings();
  if (store->path().empty()) return Error(embeddings::ErrNoVaultOpen);
  ClientEmbedder e = embedder();
  const std::string model = e.Model();

  // A stored record answers whatever its age, unless another model made it:
  // its vectors would be compared with vectors of a different space.
  if (auto rec = store->Get(note); rec && (rec->Model.empty() || rec->Model == model)) {
    std::vector<float> c = centroid(rec->Chunks);
    if (!c.empty()) return store->TopN(c, model, limit, note);
  }
  auto read = embeddings::readNoteForEmbedding(noteSource(), note);
  if (!read) return relatedRefusal(read.error());
  auto chunks = TRY(embeddings::embedNoteChunksWithContext(ctx, e, read->body, read->frontMatter));
  std::vector<float> c = centroid(chunks);
  store->Upsert(note, embeddings::embeddingHash(read->body, read->frontMatter), model, std::move(chunks));
  if (c.empty()) return std::vector<embeddings::SemanticSearchResult>{};
  return store->TopN(c, model, limit, note);
}

Result<assistant::AskVaultResult> EmbeddingsFeature::AIAskVault(const Context& ctx, std::string question,
                                                                std::string conversation) {
  return AIAskVaultScoped(ctx, std::move(question), std::move(conversation), "");
}

Result<assistant::AskVaultResult> EmbeddingsFeature::AIAskVaultScoped(const Context& ctx, std::string question,
                                                                      std::string conversation, std::string scope) {
  assistant::AskVaultSources src;
  src.notes = noteSource();
  src.vault = src.notes.vault;
  src.permissions = deps_.permissions ? deps_.permissions->currentPermissions() : vault::PermissionsConfig::closed();
  src.log = &host_.log();
  std::shared_ptr<embeddings::EmbeddingStore> store;
  {
    std::lock_guard lk(mu_);
    store = store_;
    src.encrypted = encrypted_;
  }
  // Until the first pass has built the index there is nothing to answer from.
  if (indexBuilding(*store)) {
    const int total = passTotal_.load();
    if (total == 0) return Error("Indexing your notes — answers will use them when it is done");
    return Error(fmt::format("Indexing your notes: {} of {} — answers will use them when it is done",
                             groupedCount(passDone_.load()), groupedCount(total)));
  }
  ClientEmbedder e = embedder();
  const llm::LLMClient chat = deps_.chatClient ? deps_.chatClient() : llm::NewLLMClient();
  return assistant::askVault(ctx, *store, e, chat, src, question, conversation, scope);
}

}  // namespace zz::app
