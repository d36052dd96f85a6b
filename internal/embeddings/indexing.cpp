#include "internal/embeddings/indexing.h"

#include <algorithm>
#include <string_view>
#include <unordered_set>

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

SingleNoteResult reindexNote(const Context& ctx, EmbeddingStore& store, Embedder& embedder, const NoteSource& src,
                             const std::string& path, bool force, applog::Logger& log, const base::Dir* root) {
  auto note = readNote(src, path, root);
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
  int indexed = 0;
  int done = 0;
  const int total = static_cast<int>(paths.size());
  for (const std::string& p : paths) {
    if (auto cancelled = ctx.Err()) {
      stopped = *cancelled;
      break;
    }
    indexed += reindexNote(ctx, store, embedder, ports.notes, p, force, log, root ? &*root : nullptr).indexed;
    if (ports.progress) ports.progress(++done, total);
  }
  if (auto r = store.Flush(); !r) return r.error().Wrap("failed to persist embeddings");
  if (stopped) return *stopped;
  return EmbeddingsStatus{indexed, static_cast<int>(paths.size()), store.PendingMigration(embedder.Model())};
}

}  // namespace zz::embeddings
