#pragma once
// The embeddings family: the open vault's embedding store (built, loaded and
// pruned as the vault opens, locks and changes, and written every few seconds
// when it changed), the passes that keep it current through the embedding
// model in force, semantic search, related notes and Ask Vault, and what
// auto-maintenance needs of it.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/llm/settings_port.h"
#include "internal/app/vault/events.h"
#include "internal/app/vault/ports.h"
#include "internal/app/vaulttools/ports.h"
#include "internal/assistant/ask_vault.h"
#include "internal/automaintain/auto_maintain.h"
#include "internal/embeddings/indexing.h"
#include "internal/embeddings/store.h"
#include "internal/llm/client.h"
#include "internal/notecache/notecache.h"
#include "internal/vault/permissions.h"

namespace zz::app {

// The model client as the indexer sees it. Model() is the client's
// embedding model, "nomic-embed-text" when none is set.
class ClientEmbedder final : public embeddings::Embedder {
 public:
  explicit ClientEmbedder(llm::LLMClient client) : client_(std::move(client)) {}
  std::string Model() const override;
  Result<std::vector<float>> Embed(const Context& ctx, std::string_view text) override;
  Result<std::vector<std::vector<float>>> EmbedBatch(const Context& ctx, const std::vector<std::string>& texts) override;

 private:
  llm::LLMClient client_;
};

class EmbeddingsFeature : public Feature, public automaintain::Embeddings, public VaultObserver, public SemanticSearch {
 public:
  struct Deps {
    // The open vault's folder; empty when none is open.
    std::function<fs::path()> vaultPath{};
    // The privacy settings; none: every note counts as excluded.
    vault::PermissionsService* permissions = nullptr;
    // The embedding client under the AI settings in force, built per piece of work.
    std::function<llm::LLMClient()> client{};
    // How often a changed store is written.
    std::chrono::milliseconds flushEvery{std::chrono::seconds(5)};
    // The open vault's Google Docs note cache; empty or null: no Docs.
    std::function<std::shared_ptr<notecache::NoteCache>()> noteCache{};
    // The chat client under the AI settings in force, for Ask Vault's answers.
    std::function<llm::LLMClient()> chatClient{};
    // Whether AI settings were saved: only then does the index build on its
    // own, in the background. Empty: never.
    std::function<bool()> modelConfigured{};
    // How often the background pass looks for work.
    std::chrono::milliseconds backgroundEvery{std::chrono::seconds(2)};
  };

  EmbeddingsFeature(Host& host, Deps deps);
  // Over the open vault, which it observes, with the clients of the AI
  // settings in force.
  EmbeddingsFeature(Host& host, const VaultPorts& vault, AISettingsPort& ai);
  // Stops the writer and writes a changed store.
  ~EmbeddingsFeature() override;

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Registers "nightly-reindex-embeddings" at 02:00 local time, starts the
  // writer and the background pass (an unforced pass over the open vault
  // whenever a vault opens or the AI settings change, once they are saved).
  void Start(const Context& ctx) override;
  // Stops the writer and writes a changed store (shut-down).
  void Stop(const Context& ctx) override;

  // The bound operations.
  Result<embeddings::EmbeddingsStatus> AIEmbeddingsStatus(const Context& ctx);
  // A forced whole-vault pass. "embeddings-progress" {done, total, running}
  // tells the UI how far a pass is while it runs, and that it ended.
  Result<embeddings::EmbeddingsStatus> AIReindexEmbeddings(const Context& ctx);
  Result<std::vector<embeddings::SemanticSearchResult>> AISemanticSearch(const Context& ctx, std::string query,
                                                                         int limit);
  Result<std::vector<embeddings::SemanticSearchResult>> AIRelatedNotes(const Context& ctx, std::string path, int limit);
  // A question answered by the chat model from the passages nearest to it;
  // the conversation so far is the chat panel's JSON list of messages.
  Result<assistant::AskVaultResult> AIAskVault(const Context& ctx, std::string question, std::string conversation);
  // Only passages whose heading path or note path holds the scope (any case).
  Result<assistant::AskVaultResult> AIAskVaultScoped(const Context& ctx, std::string question, std::string conversation,
                                                     std::string scope);

  // SemanticSearch, for the assistant's vault tools.
  Result<std::vector<embeddings::SemanticSearchResult>> semanticSearch(const Context& ctx, const std::string& query,
                                                                       int limit) override {
    return AISemanticSearch(ctx, query, limit);
  }
  bool hasEmbeddings() override {
    auto store = currentEmbeddings();
    return store && !store->path().empty() && store->Count() > 0;
  }

  // The nightly job: nothing without an open vault, else an unforced pass.
  Result<> runNightlyReindex(const Context& ctx);
  // A whole-vault pass over the open vault's store; one at a time. It
  // answers for any background pass asked for before it began.
  virtual Result<embeddings::EmbeddingsStatus> reindex(const Context& ctx, bool force);
  // Asks for a background pass at the next look.
  void requestBackgroundIndex() { backgroundPending_.store(true); }
  // The background pass's step: one unforced pass when one was asked for.
  void backgroundIndexStep(const Context& ctx);

  // The open vault's store; a placeholder without a file before any vault opens.
  std::shared_ptr<embeddings::EmbeddingStore> currentEmbeddings() const;
  // Writes the open vault's store when it changed; the writer's step.
  Result<> flush();

  // Auto-maintenance's port.
  Result<automaintain::EmbeddedNote> embedNoteChunks(const Context& ctx, const std::string& body,
                                                     const automaintain::NoteMap& frontMatter) override;
  bool embeddingUpToDate(const std::string& path, const std::string& hash) override;
  Result<> upsertEmbeddings(const std::string& path, const std::string& hash, automaintain::EmbeddedNote note) override;

  // The vault's events: another vault's store is loaded (the previous one
  // written, encrypted notes' records evicted); the file operations and the
  // change handler prune the open store; a lock evicts from it; a walk
  // drops the records of notes gone from the disk.
  void vaultOpened(const fs::path& vault, const vaultcrypto::EncryptedTest& encrypted) override;
  std::shared_ptr<vault::EmbeddingHooks> noteRecords() override;
  std::optional<vaultcrypto::EmbeddingPort> lockEviction() override;
  void vaultWalked() override;

 private:
  ClientEmbedder embedder() const;
  fs::path vaultPath() const { return deps_.vaultPath ? deps_.vaultPath() : fs::path(); }
  embeddings::NoteSource noteSource() const;
  void stopWriter();
  // Tells the UI how far the current pass is, or that it ended.
  void emitProgress(bool running);
  // Whether the index is still being built for the first time: a pass over
  // a store that was empty when it began, or one about to start on its own.
  bool indexBuilding(const embeddings::EmbeddingStore& store) const;

  Host& host_;
  Deps deps_;

  // Guards store_ and encrypted_, replaced together when a vault opens.
  // Leaf lock, held only to copy them.
  mutable std::mutex mu_;
  std::shared_ptr<embeddings::EmbeddingStore> store_;
  vaultcrypto::EncryptedTest encrypted_;

  // One pass at a time over the store, and how far the running one is.
  std::mutex passMu_;
  std::atomic<bool> passing_{false};
  std::atomic<int> passDone_{0};
  std::atomic<int> passTotal_{0};
  std::atomic<bool> firstBuild_{false};
  std::atomic<bool> backgroundPending_{true};

  // The writer: wakes every flushEvery, or at once to stop. Guards stop_.
  std::mutex writerMu_;
  std::condition_variable writerCv_;
  bool stop_ = false;
  std::thread writer_;
};

}  // namespace zz::app
