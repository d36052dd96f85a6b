#include "internal/embeddings/indexing.h"

#include <algorithm>
#include <iterator>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/fs.h"
#include "base/text.h"
#include "internal/vault/atomic.h"
#include "internal/vault/file_service.h"
#include "internal/vault/guards.h"
#include "internal/vault/note_walker.h"
#include "internal/vault/permissions.h"

namespace zz::embeddings {

Error noteHealthExcluded() {
  return Error(ErrNoteHealthSensitive)
      .WrapTagged(ErrNoteExcludedFromAI, std::string(ErrNoteExcludedFromAI.text) + ": " + ErrNoteHealthSensitive.text);
}

void to_json(Json& j, const EmbeddingsStatus& s) {
  j = Json{{"indexed", s.Indexed}, {"total", s.Total}, {"pendingMigration", s.PendingMigration}};
}

Result<NoteForEmbedding> embeddableNote(const NoteSource& src, const std::string& path, std::string_view text) {
  vault::ParsedNote parsed = vault::ParseFrontMatter(text);
  if (vault::frontMatterHealthSensitive(parsed.frontMatter) || (src.healthSensitive && src.healthSensitive(text))) {
    return noteHealthExcluded();
  }
  if (src.excludedFromAI && src.excludedFromAI(path, parsed.frontMatter)) return Error(ErrNoteExcludedFromAI);
  if (parsed.body.empty()) return Error(ErrNoteNoContent);
  return NoteForEmbedding{std::move(parsed.frontMatter), std::move(parsed.body)};
}

namespace {

// The path relative to the vault as it is spelled below it; empty for a
// path spelled elsewhere or climbing with "..".
std::string_view relBelow(const fs::path& vault, const std::string& path) {
  const std::string& v = vault.native();
  if (v.empty() || path.size() <= v.size() + 1 || path.compare(0, v.size(), v) != 0 || path[v.size()] != '/') return {};
  const std::string_view rel = std::string_view(path).substr(v.size() + 1);
  for (std::string_view r = rel; !r.empty();) {
    const std::size_t slash = r.find('/');
    if (r.substr(0, slash) == "..") return {};
    r = slash == std::string_view::npos ? std::string_view() : r.substr(slash + 1);
  }
  return rel;
}

// A note of the vault read beneath its folder (`root`, or the vault opened
// now) with no link on the way: a link is refused, never followed. A path
// spelled outside the vault is read as it is named.
Result<std::string> readVaultFile(const base::Dir* root, const fs::path& vault, const std::string& path) {
  const std::string_view rel = relBelow(vault, path);
  if (rel.empty()) return base::readWholeFile(path);
  std::optional<base::Dir> opened;
  if (!root) root = &opened.emplace(TRY(base::Dir::Open(vault)));
  base::UniqueFd fd = TRY(vault::openVaultNote(*root, fs::path(rel)));
  return base::readWholeFd(fd.get(), path);
}

Result<NoteForEmbedding> readNote(const NoteSource& src, const std::string& path, const base::Dir* root) {
  if (path.starts_with(kDocPathPrefix)) {
    std::optional<std::string> text = src.cachedDoc ? src.cachedDoc(path) : std::nullopt;
    if (!text) return Errorf("no cached content for {}", Quote(path));
    return embeddableNote(src, path, *text);
  }
  if (vault::pathInProtectedVaultDir(src.vault, path)) return Error(vault::ErrProtectedVaultPath);
  std::string text = TRY(src.readRaw ? src.readRaw(path) : readVaultFile(root, src.vault, path));
  if (text.starts_with(vault::kArmorHeader)) return Error(ErrNoteEncrypted);
  return embeddableNote(src, path, text);
}

}  // namespace

Result<NoteForEmbedding> readNoteForEmbedding(const NoteSource& src, const std::string& path) {
  return readNote(src, path, nullptr);
}

std::string embeddingHash(std::string_view body, const FrontMatter& frontMatter) {
  std::string prefix = frontMatterHeadingPrefix(frontMatter);
  if (prefix.empty()) return contentHash(body);
  prefix += '\n';
  prefix.append(body);
  return contentHash(prefix);
}

Result<std::vector<std::vector<float>>> Embedder::EmbedBatch(const Context& ctx,
                                                             const std::vector<std::string>& texts) {
  std::vector<std::vector<float>> out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(TRY(Embed(ctx, t)));
  return out;
}

std::string chunkEmbeddingText(const NoteChunk& c) { return c.Heading.empty() ? c.Content : c.Heading + "\n\n" + c.Content; }

namespace {

// Chunks of notes waiting for their vectors, sent in batches of at most
// kBatchInputs inputs and kBatchBytes of text.
class ChunkBatch {
 public:
  struct Note {
    std::string path, hash;
    std::vector<NoteChunk> chunks;
    std::vector<std::vector<float>> vectors;
    std::optional<Error> failed;
  };

  bool full() const { return texts_.size() >= kBatchInputs || bytes_ >= kBatchBytes; }
  bool empty() const { return notes_.empty(); }
  // Whether n's chunks fit beside the waiting ones in one request: a note
  // that does not goes into the next batch, so a request is never followed
  // by a small one for the overflow.
  bool fits(const Note& n) const {
    std::size_t bytes = bytes_;
    for (const NoteChunk& c : n.chunks) bytes += c.Heading.size() + c.Content.size() + (c.Heading.empty() ? 0 : 2);
    return texts_.empty() || (texts_.size() + n.chunks.size() <= kBatchInputs && bytes <= kBatchBytes);
  }

  void add(Note n) {
    for (const NoteChunk& c : n.chunks) {
      texts_.push_back(chunkEmbeddingText(c));
      bytes_ += texts_.back().size();
      owner_.push_back(notes_.size());
    }
    notes_.push_back(std::move(n));
  }

  // Embeds every text, in slices within the limits, and hands the notes
  // over with their vectors (or their failure); the batch is then empty.
  // When a slice fails, the notes not yet done are sent note by note, so
  // that a note the model refuses fails alone.
  std::vector<Note> embed(const Context& ctx, Embedder& embedder) {
    if (!sendSlices(ctx, embedder, texts_, owner_) && notes_.size() > 1) {
      for (std::size_t k = 0; k < notes_.size(); ++k) {
        Note& n = notes_[k];
        if (n.vectors.size() == n.chunks.size()) continue;
        n.vectors.clear();
        n.failed.reset();
        std::vector<std::string> texts;
        for (const NoteChunk& c : n.chunks) texts.push_back(chunkEmbeddingText(c));
        sendSlices(ctx, embedder, texts, std::vector<std::size_t>(texts.size(), k));
      }
    }
    std::vector<Note> out = std::move(notes_);
    notes_.clear();
    texts_.clear();
    owner_.clear();
    bytes_ = 0;
    return out;
  }

 private:
  // Sends texts (texts[i] a chunk of notes_[owner[i]]) in slices and gives
  // each note its vectors in order; false at the first slice that failed,
  // whose notes carry its error.
  bool sendSlices(const Context& ctx, Embedder& embedder, const std::vector<std::string>& texts,
                  const std::vector<std::size_t>& owner) {
    for (std::size_t from = 0; from < texts.size();) {
      std::size_t to = from, bytes = 0;
      while (to < texts.size() && to - from < kBatchInputs && (to == from || bytes + texts[to].size() <= kBatchBytes)) {
        bytes += texts[to++].size();
      }
      std::vector<std::string> slice(texts.begin() + static_cast<std::ptrdiff_t>(from),
                                     texts.begin() + static_cast<std::ptrdiff_t>(to));
      auto vectors = embedder.EmbedBatch(ctx, slice);
      if (vectors && vectors->size() != slice.size()) {
        vectors = Error("the embedding model returned fewer vectors than it was sent texts");
      }
      for (std::size_t i = from; i < to; ++i) {
        Note& n = notes_[owner[i]];
        if (!vectors) {
          n.failed = vectors.error();
        } else {
          n.vectors.push_back(std::move((*vectors)[i - from]));
        }
      }
      if (!vectors) return false;
      from = to;
    }
    return true;
  }

  std::vector<Note> notes_;
  std::vector<std::string> texts_;
  std::vector<std::size_t> owner_;  // texts_[i] is a chunk of notes_[owner_[i]]
  std::size_t bytes_ = 0;
};

std::vector<ChunkEmbedding> withVectors(std::vector<NoteChunk> chunks, std::vector<std::vector<float>> vectors) {
  std::vector<ChunkEmbedding> out;
  out.reserve(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    NoteChunk& c = chunks[i];
    out.push_back(ChunkEmbedding{c.Index, std::move(c.Heading), std::move(c.Content), c.StartLine, c.EndLine,
                                 std::move(vectors[i])});
  }
  return out;
}

}  // namespace

Result<std::vector<ChunkEmbedding>> embedNoteChunksWithContext(const Context& ctx, Embedder& embedder,
                                                               std::string_view body, const FrontMatter& frontMatter) {
  ChunkBatch batch;
  batch.add({{}, {}, ChunkNoteWithContext(body, frontMatter), {}, {}});
  std::vector<ChunkBatch::Note> done = batch.embed(ctx, embedder);
  if (done.front().failed) return *done.front().failed;
  if (done.front().vectors.size() != done.front().chunks.size()) return Error("no vectors");
  return withVectors(std::move(done.front().chunks), std::move(done.front().vectors));
}

namespace {

// The vault's notes as NoteWalker hands them out, absolute and sorted; an
// error when the vault cannot be walked or the context ended.
Result<std::vector<std::string>> walkedNotes(const Context& ctx, const fs::path& folder) {
  std::vector<std::string> out = TRY(vault::listVaultNotes(ctx, folder));
  for (std::string& rel : out) rel = (folder / rel).string();
  std::sort(out.begin(), out.end());
  return out;
}

void appendCachedDocs(const NoteSource& src, std::vector<std::string>& out) {
  if (src.cachedDocPaths) {
    for (std::string& p : src.cachedDocPaths()) out.push_back(std::move(p));
  }
}

Result<std::vector<std::string>> walkedIndexablePaths(const Context& ctx, const NoteSource& src) {
  std::vector<std::string> out;
  if (!src.vault.empty()) out = TRY(walkedNotes(ctx, src.vault));
  appendCachedDocs(src, out);
  return out;
}

}  // namespace

std::vector<std::string> listMarkdownPaths(const Context& ctx, const fs::path& folder) {
  return walkedNotes(ctx, folder).value_or(std::vector<std::string>{});
}

std::vector<std::string> indexableNotePaths(const Context& ctx, const NoteSource& src) {
  std::vector<std::string> out;
  if (!src.vault.empty()) out = listMarkdownPaths(ctx, src.vault);
  appendCachedDocs(src, out);
  return out;
}

EmbeddingsStatus embeddingsStatus(const Context& ctx, const NoteSource& src, const EmbeddingStore& store,
                                  std::string_view model) {
  return EmbeddingsStatus{store.Count(), static_cast<int>(indexableNotePaths(ctx, src).size()),
                          store.PendingMigration(model)};
}

void handleEmbeddingReadError(EmbeddingStore& store, const std::string& path, const Error& err, applog::Logger& log) {
  if (err.Is(ErrNoteExcludedFromAI)) {
    store.Remove(path);
    return;
  }
  if (err.Is(ErrNoteEncrypted) || err.Is(ErrNoteNoContent)) return;
  log.Error("failed to read note for embedding", "path", path, "err", err);
}

namespace {

// What a note needs: nothing (its record is current, or it cannot be read),
// or embedding.
struct NoteCheck {
  SingleNoteResult done;
  std::optional<ChunkBatch::Note> embed;
};

NoteCheck checkNote(EmbeddingStore& store, const std::string& model, const NoteSource& src, const std::string& path,
                    bool force, applog::Logger& log, const base::Dir* root) {
  auto note = readNote(src, path, root);
  if (!note) {
    handleEmbeddingReadError(store, path, note.error(), log);
    return {};
  }
  std::string hash = embeddingHash(note->body, note->frontMatter);
  if (store.upToDate(path, hash, model)) return {{1, false}, std::nullopt};
  if (!force && store.hasLegacyRecord(path)) return {{1, false}, std::nullopt};
  return {{}, ChunkBatch::Note{path, std::move(hash), ChunkNoteWithContext(note->body, note->frontMatter), {}, {}}};
}

// Stores the embedded notes; true for each note that got its record.
int storeEmbedded(EmbeddingStore& store, const std::string& model, std::vector<ChunkBatch::Note> notes,
                  applog::Logger& log) {
  int stored = 0;
  for (ChunkBatch::Note& n : notes) {
    if (n.failed || n.vectors.size() != n.chunks.size()) {
      log.Error("failed to embed note", "path", n.path, "err", n.failed ? *n.failed : Error("no vectors"));
      continue;
    }
    store.Upsert(n.path, std::move(n.hash), model, withVectors(std::move(n.chunks), std::move(n.vectors)));
    ++stored;
  }
  return stored;
}

SingleNoteResult reindexNote(const Context& ctx, EmbeddingStore& store, Embedder& embedder, const NoteSource& src,
                             const std::string& path, bool force, applog::Logger& log, const base::Dir* root) {
  const std::string model = embedder.Model();
  NoteCheck check = checkNote(store, model, src, path, force, log, root);
  if (!check.embed) return check.done;
  ChunkBatch batch;
  batch.add(std::move(*check.embed));
  return storeEmbedded(store, model, batch.embed(ctx, embedder), log) == 1 ? SingleNoteResult{1, true}
                                                                           : SingleNoteResult{};
}

}  // namespace

SingleNoteResult reindexSingleNote(const Context& ctx, EmbeddingStore& store, Embedder& embedder, const NoteSource& src,
                                   const std::string& path, bool force, applog::Logger& log) {
  return reindexNote(ctx, store, embedder, src, path, force, log, nullptr);
}

Result<EmbeddingsStatus> reindexEmbeddings(const Context& ctx, EmbeddingStore& store, Embedder& embedder,
                                           const PassPorts& ports, bool force) {
  if (ports.notes.vault.empty() || store.path().empty()) return Error(ErrNoVaultOpen);
  applog::Logger& log = ports.log ? *ports.log : applog::Process();
  if (ports.encrypted) store.EvictEncrypted(ports.encrypted);
  auto walked = walkedIndexablePaths(ctx, ports.notes);
  std::vector<std::string> paths;
  std::optional<Error> stopped;
  if (walked) {
    paths = std::move(*walked);
    // A record of a path the walk no longer hands out (a note moved to the
    // trash, a link, a file in a program folder) leaves the store: its
    // text must not reach a model again.
    const std::unordered_set<std::string_view> listed(paths.begin(), paths.end());
    store.EvictWhere(
        [&](const std::string& path) { return !path.starts_with(kDocPathPrefix) && !listed.contains(path); });
  } else if (auto cancelled = ctx.Err()) {
    stopped = *cancelled;
  } else {
    log.Error("failed to list the vault's notes for embedding", "err", walked.error());
  }
  // One descriptor of the vault folder for every read of the pass.
  auto root = base::Dir::Open(ports.notes.vault);
  const std::string model = embedder.Model();
  int indexed = 0;
  int done = 0;
  const int total = static_cast<int>(paths.size());
  auto tell = [&](int notes) {
    for (int i = 0; i < notes && ports.progress; ++i) ports.progress(++done, total);
  };
  // The count is known before the first embedding comes back.
  if (ports.progress) ports.progress(0, total);
  // The chunks of the notes to embed wait in one batch until it is full.
  ChunkBatch batch;
  int waiting = 0;
  auto send = [&] {
    indexed += storeEmbedded(store, model, batch.embed(ctx, embedder), log);
    tell(std::exchange(waiting, 0));
  };
  for (const std::string& p : paths) {
    if (auto cancelled = ctx.Err()) {
      stopped = *cancelled;
      break;
    }
    NoteCheck check = checkNote(store, model, ports.notes, p, force, log, root ? &*root : nullptr);
    if (!check.embed) {
      indexed += check.done.indexed;
      tell(1);
      continue;
    }
    if (!batch.fits(*check.embed)) send();
    batch.add(std::move(*check.embed));
    ++waiting;
    if (batch.full()) send();
  }
  if (!batch.empty() && !stopped) send();
  if (auto r = store.Flush(); !r) return r.error().Wrap("failed to persist embeddings");
  if (stopped) return *stopped;
  return EmbeddingsStatus{indexed, static_cast<int>(paths.size()), store.PendingMigration(embedder.Model())};
}

}  // namespace zz::embeddings
