#include "internal/embeddings/indexing.h"

#include <algorithm>

#include "base/fs.h"
#include "base/text.h"
#include "internal/vault/atomic.h"
#include "internal/vault/file_service.h"
#include "internal/vault/guards.h"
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

Result<NoteForEmbedding> readNoteForEmbedding(const NoteSource& src, const std::string& path) {
  if (path.starts_with(kDocPathPrefix)) {
    std::optional<std::string> text = src.cachedDoc ? src.cachedDoc(path) : std::nullopt;
    if (!text) return Errorf("no cached content for {}", Quote(path));
    return embeddableNote(src, path, *text);
  }
  if (vault::pathInProtectedVaultDir(src.vault, path)) return Error(vault::ErrProtectedVaultPath);
  std::string text = TRY(src.readRaw ? src.readRaw(path) : base::readWholeFile(path));
  if (text.starts_with(vault::kArmorHeader)) return Error(ErrNoteEncrypted);
  return embeddableNote(src, path, text);
}

std::string embeddingHash(std::string_view body, const FrontMatter& frontMatter) {
  std::string prefix = frontMatterHeadingPrefix(frontMatter);
  if (prefix.empty()) return contentHash(body);
  prefix += '\n';
  prefix.append(body);
  return contentHash(prefix);
}

Result<std::vector<ChunkEmbedding>> embedNoteChunksWithContext(const Context& ctx, Embedder& embedder,
                                                               std::string_view body, const FrontMatter& frontMatter) {
  std::vector<ChunkEmbedding> out;
  for (NoteChunk& c : ChunkNoteWithContext(body, frontMatter)) {
    std::string text = c.Heading.empty() ? c.Content : c.Heading + "\n\n" + c.Content;
    std::vector<float> v = TRY(embedder.Embed(ctx, text));
    out.push_back(
        ChunkEmbedding{c.Index, std::move(c.Heading), std::move(c.Content), c.StartLine, c.EndLine, std::move(v)});
  }
  return out;
}

std::vector<std::string> listMarkdownPaths(const fs::path& folder) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec);
  for (; !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::directory_entry& e = *it;
    std::error_code kind;
    bool dir = e.is_directory(kind);
    if (kind) continue;
    if (dir) {
      if (e.path().filename() == ".zedizedu") it.disable_recursion_pending();
      continue;
    }
    if (!e.is_regular_file(kind) || kind) continue;
    if (base::HasSuffix(base::AsciiLower(e.path().filename().string()), ".md")) out.push_back(e.path().string());
  }
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<std::string> indexableNotePaths(const NoteSource& src) {
  std::vector<std::string> out;
  if (!src.vault.empty()) out = listMarkdownPaths(src.vault);
  if (src.cachedDocPaths) {
    for (std::string& p : src.cachedDocPaths()) out.push_back(std::move(p));
  }
  return out;
}

EmbeddingsStatus embeddingsStatus(const NoteSource& src, const EmbeddingStore& store, std::string_view model) {
  return EmbeddingsStatus{store.Count(), static_cast<int>(indexableNotePaths(src).size()),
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

SingleNoteResult reindexSingleNote(const Context& ctx, EmbeddingStore& store, Embedder& embedder, const NoteSource& src,
                                   const std::string& path, bool force, applog::Logger& log) {
  auto note = readNoteForEmbedding(src, path);
  if (!note) {
    handleEmbeddingReadError(store, path, note.error(), log);
    return {};
  }
  std::string hash = embeddingHash(note->body, note->frontMatter);
  std::string model = embedder.Model();
  if (store.upToDate(path, hash, model)) return {1, false};
  if (!force && store.hasLegacyRecord(path)) return {1, false};
  auto chunks = embedNoteChunksWithContext(ctx, embedder, note->body, note->frontMatter);
  if (!chunks) {
    log.Error("failed to embed note", "path", path, "err", chunks.error());
    return {};
  }
  store.Upsert(path, std::move(hash), std::move(model), std::move(*chunks));
  return {1, true};
}

Result<EmbeddingsStatus> reindexEmbeddings(const Context& ctx, EmbeddingStore& store, Embedder& embedder,
                                           const PassPorts& ports, bool force) {
  if (ports.notes.vault.empty() || store.path().empty()) return Error(ErrNoVaultOpen);
  applog::Logger& log = ports.log ? *ports.log : applog::Process();
  if (ports.encrypted) store.EvictEncrypted(ports.encrypted);
  std::vector<std::string> paths = indexableNotePaths(ports.notes);
  int indexed = 0;
  int done = 0;
  const int total = static_cast<int>(paths.size());
  std::optional<Error> stopped;
  for (const std::string& p : paths) {
    if (auto cancelled = ctx.Err()) {
      stopped = *cancelled;
      break;
    }
    indexed += reindexSingleNote(ctx, store, embedder, ports.notes, p, force, log).indexed;
    if (ports.progress) ports.progress(++done, total);
  }
  if (auto r = store.Flush(); !r) return r.error().Wrap("failed to persist embeddings");
  if (stopped) return *stopped;
  return EmbeddingsStatus{indexed, static_cast<int>(paths.size()), store.PendingMigration(embedder.Model())};
}

}  // namespace zz::embeddings
