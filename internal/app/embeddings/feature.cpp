/*
 * Maintains the semantic index of the open vault: an embedding store that passes over the notes
 * fill and that is written to disk at intervals. Opening a vault or changing the AI settings asks
 * for a background pass, which a poller starts once a vault and a model are there; a nightly job
 * and a bound call run the same pass. Passes take turns under passMu_. Opening a vault swaps the
 * store under mu_, so methods take their own shared pointer to it and work on that. Stopping joins
 * the writer thread before the last flush.
 */
#include "internal/app/embeddings/feature.h"

#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/automation/next_run.h"
#include "internal/automation/scheduler.h"
#include "internal/bridge/bridge.h"
#include "internal/synchub/applehealth/legacy.h"
#include "internal/vault/guards.h"

namespace zz::app {

namespace {

constexpr const char* kDefaultEmbeddingModel = "nomic-embed-text";
// How often a pass tells the UI how far it is, at most, as notes finish.
constexpr auto kProgressEvery = std::chrono::milliseconds(250);
// How often a running pass repeats how far it is, whatever finished.
constexpr auto kProgressBeat = std::chrono::seconds(1);

// False for the store held before a vault is opened, which has no path and so nowhere to be saved.
bool hasFile(const std::shared_ptr<embeddings::EmbeddingStore>& s) { return s && !s->path().empty(); }

// The open store as the file operations and the change handler prune it.
class StoreHooks final : public vault::EmbeddingHooks {
 public:
  // Shares ownership, so the hooks go on working on the store they were made for even after
  // another vault is opened.
  explicit StoreHooks(std::shared_ptr<embeddings::EmbeddingStore> store) : store_(std::move(store)) {}
  // Changes only the memory; writing it out is left to a later flush.
  Result<> RemoveSubtree(const fs::path& path) override {
    store_->RemoveSubtree(path.string());
    return {};
  }
  Result<> RemoveNow(const fs::path& path) override {
    // When nothing was removed the file is left alone. Otherwise the flush happens before
    // returning, and its failure reaches the caller.
    if (!store_->RemoveSubtree(path.string())) return {};
    TRY(store_->Flush());
    return {};
  }

 private:
  std::shared_ptr<embeddings::EmbeddingStore> store_;
};

}  // namespace

std::string ClientEmbedder::Model() const {
  return client_.EmbeddingModel.empty() ? kDefaultEmbeddingModel : client_.EmbeddingModel;
}

Result<std::vector<float>> ClientEmbedder::Embed(const Context& ctx, std::string_view text) {
  return client_.Embed(ctx, text);
}

Result<std::vector<std::vector<float>>> ClientEmbedder::EmbedBatch(const Context& ctx,
                                                                   const std::vector<std::string>& texts) {
  return client_.EmbedBatch(ctx, texts);
}

// Starts with a store without a file, so store_ is never null and callers may dereference it
// before any vault is open.
EmbeddingsFeature::EmbeddingsFeature(Host& host, Deps deps)
    : host_(host), deps_(std::move(deps)), store_(std::make_shared<embeddings::EmbeddingStore>()) {}

// The functions hold `ai` by reference and both registrations hold `this`, so the settings port
// must outlive this object, and neither may call back after it is gone.
EmbeddingsFeature::EmbeddingsFeature(Host& host, const VaultPorts& vault, AISettingsPort& ai)
    : EmbeddingsFeature(host, Deps{
                                  .vaultPath = [files = vault.files] { return files->VaultPath(); },
                                  .permissions = vault.permissions,
                                  .client = [&ai] { return ai.llmForEmbeddings(); },
                                  .noteCache = vault.noteCache,
                                  .chatClient = [&ai] { return ai.llmForChat(); },
                                  .modelConfigured = [&ai] { return ai.llmConfigSnapshot() != nullptr; },
                              }) {
  vault.observe(this);
  ai.onSet([this](const std::shared_ptr<const llmConfig>&) { requestBackgroundIndex(); });
}

EmbeddingsFeature::~EmbeddingsFeature() {
  // The thread has to be joined before the members go: destroying a joinable std::thread ends the
  // program. After Stop this finds nothing left to join.
  stopWriter();
  (void)flush();
}

void EmbeddingsFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(*this)
      .bind("AIEmbeddingsStatus", &EmbeddingsFeature::AIEmbeddingsStatus)
      .bind("AIReindexEmbeddings", &EmbeddingsFeature::AIReindexEmbeddings)
      .bind("AISemanticSearch", &EmbeddingsFeature::AISemanticSearch)
      .bind("AIRelatedNotes", &EmbeddingsFeature::AIRelatedNotes)
      .bind("AIAskVault", &EmbeddingsFeature::AIAskVault)
      .bind("AIAskVaultScoped", &EmbeddingsFeature::AIAskVaultScoped);
}

void EmbeddingsFeature::Start(const Context&) {
  if (auto sched = host_.scheduler()) {
    sched->Register({"nightly-reindex-embeddings", automation::dailyAt(2, 0, automation::localZone()),
                     [this](const Context& c) { return runNightlyReindex(c); }});
  }
  // backgroundIndexStep calls modelConfigured without testing it, so the poller may start only
  // when it is set.
  if (deps_.modelConfigured) {
    host_.startPoller(deps_.backgroundEvery, [this](const Context& c) { backgroundIndexStep(c); });
  }
  std::lock_guard lk(writerMu_);
  if (writer_.joinable()) return;
  // Cleared so that a start after a stop gets a working thread. The new thread waits for writerMu_
  // until this method returns.
  stop_ = false;
  writer_ = std::thread([this] {
    std::unique_lock lk(writerMu_);
    // A timeout returns false and leads to a flush; a set stop_ returns true and ends the loop.
    // The lock is released during the flush, so stopping can set its flag without waiting for the
    // disk.
    while (!writerCv_.wait_for(lk, deps_.flushEvery, [this] { return stop_; })) {
      lk.unlock();
      if (auto r = flush(); !r) host_.log().Warn("failed to persist embeddings", "err", r.error());
      lk.lock();
    }
  });
}

void EmbeddingsFeature::Stop(const Context&) {
  // First the writer, then the flush, which saves what changed since the writer's last round.
  stopWriter();
  if (auto r = flush(); !r) host_.log().Error("failed to persist embeddings at shut-down", "err", r.error());
}

void EmbeddingsFeature::stopWriter() {
  {
    // Set under the lock, so the writer cannot miss the wake-up between testing the flag and going
    // to sleep. The join stays outside it, because the writer must take the lock again to finish.
    std::lock_guard lk(writerMu_);
    stop_ = true;
  }
  writerCv_.notify_all();
  if (writer_.joinable()) writer_.join();
}

std::shared_ptr<embeddings::EmbeddingStore> EmbeddingsFeature::currentEmbeddings() const {
  std::lock_guard lk(mu_);
  return store_;
}

Result<> EmbeddingsFeature::flush() {
  auto store = currentEmbeddings();
  if (!hasFile(store) || !store->Dirty()) return {};
  TRY(store->Flush());
  return {};
}

// Built anew for each call, so changed settings count from the next call on, while a running pass
// keeps the client it began with.
ClientEmbedder EmbeddingsFeature::embedder() const {
  return ClientEmbedder(deps_.client ? deps_.client() : llm::NewLLMClient());
}

embeddings::NoteSource EmbeddingsFeature::noteSource() const {
  embeddings::NoteSource src;
  src.vault = vaultPath();
  src.healthSensitive = [](std::string_view text) { return synchub::applehealth::HasHealthSensitivity(text); };
  vault::PermissionsService* permissions = deps_.permissions;
  src.excludedFromAI = [permissions](const std::string& path, const embeddings::FrontMatter& fm) {
    // Without the privacy settings nothing may reach the model.
    return !permissions || permissions->isNoteExcludedFromAI(path, fm);
  };
  if (auto cache = deps_.noteCache ? deps_.noteCache() : nullptr) {
    src.cachedDoc = [cache](const std::string& path) { return cache->Content(path); };
    src.cachedDocPaths = [cache] { return cache->Paths(); };
  }
  return src;
}

Result<embeddings::EmbeddingsStatus> EmbeddingsFeature::AIEmbeddingsStatus(const Context& ctx) {
  return embeddings::embeddingsStatus(ctx, noteSource(), *currentEmbeddings(), embedder().Model());
}

Result<embeddings::EmbeddingsStatus> EmbeddingsFeature::AIReindexEmbeddings(const Context& ctx) {
  return reindex(ctx, true);
}

Result<embeddings::EmbeddingsStatus> EmbeddingsFeature::reindex(const Context& ctx, bool force) {
  std::shared_ptr<embeddings::EmbeddingStore> store;
  vaultcrypto::EncryptedTest encrypted;
  {
    // Both under one lock, so that the store and the encryption test belong to the same vault.
    std::lock_guard lk(mu_);
    store = store_;
    encrypted = encrypted_;
  }
  embeddings::PassPorts ports;
  ports.notes = noteSource();
  if (ports.notes.vault.empty() || !hasFile(store)) return Error(embeddings::ErrNoVaultOpen);
  ports.encrypted = encrypted;
  ports.log = &host_.log();
  std::lock_guard pass(passMu_);
  // This pass covers whatever asked for a background one before it began.
  backgroundPending_.store(false);
  passDone_.store(0);
  passTotal_.store(0);
  // Set before passing_, because indexBuilding reads it as soon as passing_ is true.
  firstBuild_.store(store->Count() == 0);
  passing_.store(true);
  // A pass that ends within kProgressEvery says only that it ended, so an
  // index already up to date never flashes a progress line.
  auto last = std::chrono::steady_clock::now();
  ports.progress = [this, &last](int done, int total) {
    passDone_.store(done);
    passTotal_.store(total);
    auto now = std::chrono::steady_clock::now();
    // With notes finishing 100, 240 and 260 ms into the pass, only the last sends an event, and
    // the next cannot come before 510 ms. The counts are stored each time, so the beat has them
    // current.
    if (now - last < kProgressEvery) return;
    last = now;
    emitProgress(true);
  };
  // While a batch is out at the model no note finishes: the beat keeps the
  // UI's line current, also for a window that opened after the pass began.
  auto [beatCtx, stopBeat] = Context::WithCancel(ctx);
  std::thread beat([this, until = beatCtx] {
    while (until.SleepFor(kProgressBeat)) emitProgress(true);
  });
  ClientEmbedder e = embedder();
  auto status = embeddings::reindexEmbeddings(ctx, *store, e, ports, force);
  // The beat must have ended before the closing event, or a late "running" could follow it and
  // leave the UI showing a pass that is over. This happens after a failed pass too.
  stopBeat();
  beat.join();
  passing_.store(false);
  emitProgress(false);
  return status;
}

void EmbeddingsFeature::emitProgress(bool running) {
  host_.emit("embeddings-progress",
             Json{{"done", passDone_.load()}, {"total", passTotal_.load()}, {"running", running}});
}

bool EmbeddingsFeature::indexBuilding(const embeddings::EmbeddingStore& store) const {
  // During a pass the count grows as notes are stored, so the answer comes from whether the store
  // was empty at the start.
  if (passing_.load()) return firstBuild_.load();
  return store.Count() == 0 && backgroundPending_.load() && !vaultPath().empty() && deps_.modelConfigured &&
         deps_.modelConfigured();
}

void EmbeddingsFeature::backgroundIndexStep(const Context& ctx) {
  // The request stays pending while there is no vault or model, so a later poll picks it up.
  // reindex clears it when the pass begins, so a failed pass is not repeated until something asks
  // again.
  if (!backgroundPending_.load() || vaultPath().empty() || !deps_.modelConfigured()) return;
  if (auto r = reindex(ctx, false); !r && !ctx.Err()) {
    host_.log().Warn("the background pass over the semantic index failed", "err", r.error());
  }
}

Result<> EmbeddingsFeature::runNightlyReindex(const Context& ctx) {
  // For the job a closed vault is no failure, whereas reindex would return an error.
  if (vaultPath().empty()) return {};
  TRY(reindex(ctx, false));
  return {};
}

Result<automaintain::EmbeddedNote> EmbeddingsFeature::embedNoteChunks(const Context& ctx, const std::string& body,
                                                                      const automaintain::NoteMap& frontMatter) {
  // One embedder gives both the vectors and the model name, so the two match even if the settings
  // change meanwhile.
  ClientEmbedder e = embedder();
  auto chunks = TRY(embeddings::embedNoteChunksWithContext(ctx, e, body, frontMatter));
  return automaintain::EmbeddedNote{e.Model(), std::move(chunks)};
}

bool EmbeddingsFeature::embeddingUpToDate(const std::string& path, const std::string& hash) {
  return currentEmbeddings()->upToDate(path, hash, embedder().Model());
}

Result<> EmbeddingsFeature::upsertEmbeddings(const std::string& path, const std::string& hash,
                                             automaintain::EmbeddedNote note) {
  auto store = currentEmbeddings();
  if (!hasFile(store)) return Error(embeddings::ErrNoVaultOpen);
  store->Upsert(path, hash, std::move(note.model), std::move(note.chunks));
  return {};
}

void EmbeddingsFeature::vaultOpened(const fs::path& vault, const vaultcrypto::EncryptedTest& encrypted) {
  auto next = std::make_shared<embeddings::EmbeddingStore>(vault);
  if (auto r = next->Load(); !r) host_.log().Error("failed to load embeddings store", "err", r.error());
  // Records of notes encrypted since the store was written leave the disk
  // too, not only the memory.
  if (encrypted && next->EvictEncrypted(encrypted) > 0) {
    if (auto r = next->Flush(); !r) {
      host_.log().Error("failed to evict encrypted notes' embeddings on vault open", "err", r.error());
    }
  }
  std::shared_ptr<embeddings::EmbeddingStore> previous;
  {
    std::lock_guard lk(mu_);
    previous = std::exchange(store_, next);
    encrypted_ = encrypted;
  }
  // The writer flushes only the current store, so unsaved changes of the old one would be lost
  // without this. It runs after mu_ is released, so that the disk write holds up nobody.
  if (hasFile(previous) && previous->Dirty()) {
    if (auto r = previous->Flush(); !r) {
      host_.log().Error("failed to persist the previous vault's embeddings", "err", r.error());
    }
  }
  requestBackgroundIndex();
}

std::shared_ptr<vault::EmbeddingHooks> EmbeddingsFeature::noteRecords() {
  auto store = currentEmbeddings();
  if (!hasFile(store)) return nullptr;
  return std::make_shared<StoreHooks>(std::move(store));
}

std::optional<vaultcrypto::EmbeddingPort> EmbeddingsFeature::lockEviction() {
  auto store = currentEmbeddings();
  vaultcrypto::EmbeddingPort p;
  // Without a file the port is returned with both functions unset, not as an empty optional.
  if (!hasFile(store)) return p;
  // A locked vault's decrypted notes must not stay in the store file either.
  p.evictEncrypted = [store](const vaultcrypto::EncryptedTest& encrypted) -> Result<> {
    if (store->EvictEncrypted(encrypted) > 0) TRY(store->Flush());
    return {};
  };
  p.evictMissing = [store]() -> Result<> {
    if (store->EvictMissing() > 0) TRY(store->Flush());
    return {};
  };
  return p;
}

void EmbeddingsFeature::vaultWalked() {
  auto store = currentEmbeddings();
  // Drops records in memory without flushing, unlike evictMissing above.
  if (hasFile(store)) store->EvictMissing();
}

}  // namespace zz::app
