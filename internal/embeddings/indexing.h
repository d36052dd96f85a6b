#pragma once
// Keeping the embedding store current: which notes may be embedded, reading
// them with every privacy rule applied, the hash that tells whether a note
// changed, embedding one note chunk by chunk, and the pass over a whole
// vault. Encrypted notes, notes whose front matter says `sensitivity:
// health`, notes excluded from AI in the privacy settings and notes under
// .keys or .zedizedu never reach the model, and records of excluded notes
// leave the store.
//
// Everything here runs over ports; the application fills them from its file
// service, privacy settings and model client.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/applog/applog.h"
#include "internal/embeddings/chunker.h"
#include "internal/embeddings/store.h"
#include "internal/vault/note_errors.h"

namespace zz::embeddings {

// The vault's own: one identity wherever it is tested.
inline constexpr const Sentinel& ErrNoVaultOpen = vault::ErrNoVaultOpen;
inline constexpr Sentinel ErrNoteEncrypted{"note is encrypted -- excluded from embeddings and AI features"};
inline constexpr Sentinel ErrNoteExcludedFromAI{"note is excluded from AI features (Settings → Permissions & Privacy)"};
inline constexpr Sentinel ErrNoteHealthSensitive{
    "note carries sensitivity: health frontmatter; health data is excluded from AI and external tools (ADR 036)"};
inline constexpr Sentinel ErrNoteNoContent{
    "note has no content after stripping frontmatter -- excluded from embeddings"};

// The refusal of a health note: matches both ErrNoteExcludedFromAI and
// ErrNoteHealthSensitive, and reads "<excluded>: <health>".
Error noteHealthExcluded();

// What reading notes needs of the open vault and the privacy settings.
struct NoteSource {
  fs::path vault;  // the open vault's canonical folder; empty when none is open
  // The file's bytes as stored, never decrypted; empty: read the file.
  std::function<Result<std::string>(const fs::path&)> readRaw;
  // The health test over a note's raw front-matter lines; empty: only the
  // parsed front matter's `sensitivity` is tested.
  std::function<bool(std::string_view text)> healthSensitive;
  // Excluded folders and tags of the privacy settings; empty: none.
  std::function<bool(const std::string& path, const FrontMatter&)> excludedFromAI;
  // The Google Docs note cache: the cached text of a "gdoc://" path, and
  // all its paths. Empty: there is no cache.
  std::function<std::optional<std::string>(const std::string& path)> cachedDoc;
  std::function<std::vector<std::string>()> cachedDocPaths;
};

struct NoteForEmbedding {
  FrontMatter frontMatter;
  std::string body;  // the text after the front matter
};

// The privacy tests on a note's text: ErrNoteHealthExcluded, then
// ErrNoteExcludedFromAI, then ErrNoteNoContent for a body of zero length (a
// body of white space passes and gets no chunks).
Result<NoteForEmbedding> embeddableNote(const NoteSource& src, const std::string& path, std::string_view text);
// Reads a note for the model: a "gdoc://" path from the note cache, else
// the file (beneath the vault, never through a link), refusing the
// protected folders (vault::ErrProtectedVaultPath) and armored notes
// (ErrNoteEncrypted); then embeddableNote.
Result<NoteForEmbedding> readNoteForEmbedding(const NoteSource& src, const std::string& path);

// The hash stored with a note's record: SHA-256 of the context prefix, a
// line feed and the body, or of the body alone without a prefix. Other
// front-matter keys (tags among them) do not enter it.
std::string embeddingHash(std::string_view body, const FrontMatter& frontMatter);

// The embedding model as the indexer sees it.
class Embedder {
 public:
  virtual ~Embedder() = default;
  // Names the model whose vectors Embed returns; stored with each record so
  // vectors of another model are never compared with its queries.
  virtual std::string Model() const = 0;
  virtual Result<std::vector<float>> Embed(const Context& ctx, std::string_view text) = 0;
  // The vectors of several texts in their order, as few requests as the
  // model takes; by default one Embed each. A failure fails them all.
  virtual Result<std::vector<std::vector<float>>> EmbedBatch(const Context& ctx, const std::vector<std::string>& texts);
};

// Inputs and bytes of text at most in one EmbedBatch call: a pass fills its
// batches with the chunks of as many notes as fit.
inline constexpr std::size_t kBatchInputs = 256;
inline constexpr std::size_t kBatchBytes = std::size_t{1} << 20;

// What the model is sent for a chunk: its heading, a blank line and its
// content (the content alone without a heading).
std::string chunkEmbeddingText(const NoteChunk& c);

// The note's chunks embedded in batches of at most kBatchInputs. The first
// failure fails the note; nothing partial is returned.
Result<std::vector<ChunkEmbedding>> embedNoteChunksWithContext(const Context& ctx, Embedder& embedder,
                                                               std::string_view body, const FrontMatter& frontMatter);

// The notes of the vault folder as vault::NoteWalker hands them out
// (absolute, sorted): no link followed, the program's folders and the
// trash left out. Never fails: a folder that cannot be walked gives
// nothing.
std::vector<std::string> listMarkdownPaths(const Context& ctx, const fs::path& folder);
// The vault's notes and the note cache's documents.
std::vector<std::string> indexableNotePaths(const Context& ctx, const NoteSource& src);

struct EmbeddingsStatus {
  int Indexed = 0;           // records in the store
  int Total = 0;             // indexable notes
  int PendingMigration = 0;  // records that wait for re-embedding
  bool operator==(const EmbeddingsStatus&) const = default;
};
void to_json(Json& j, const EmbeddingsStatus& s);

// Counts only; nothing is embedded. `model` is the configured embedding model.
EmbeddingsStatus embeddingsStatus(const Context& ctx, const NoteSource& src, const EmbeddingStore& store,
                                  std::string_view model);

struct SingleNoteResult {
  int indexed = 0;  // 1 when the note has a current record (or a kept legacy one)
  bool changed = false;
};
// Brings one note's record up to date. Unchanged notes cost one read and
// one hash; a legacy record stays unless the pass is forced; a record of
// another model is always replaced.
SingleNoteResult reindexSingleNote(const Context& ctx, EmbeddingStore& store, Embedder& embedder, const NoteSource& src,
                                   const std::string& path, bool force, applog::Logger& log);
// A refused read: excluded notes lose their record; encrypted and empty
// notes are left to the eviction and keep it; anything else is logged.
void handleEmbeddingReadError(EmbeddingStore& store, const std::string& path, const Error& err, applog::Logger& log);

// What a pass needs besides the notes.
struct PassPorts {
  NoteSource notes;
  // The eviction test: true when the stored path's note is encrypted (or
  // can no longer be read).
  std::function<bool(const std::string& path)> encrypted;
  applog::Logger* log = nullptr;  // none: the process logger
  // Told after each note of the listing (notes done, notes listed); empty:
  // nobody listens.
  std::function<void(int done, int total)> progress;
};

// The whole-vault pass: evicts encrypted notes' records and those of paths
// the walk does not hand out, brings every indexable note up to date (the
// chunks of the notes to embed go to the model in shared batches, see
// kBatchInputs), and writes the store once at the end when it changed
// ("failed to persist embeddings: …" when that fails). A cancelled context
// ends the pass after the batch in progress; what changed until then is
// written.
Result<EmbeddingsStatus> reindexEmbeddings(const Context& ctx, EmbeddingStore& store, Embedder& embedder,
                                           const PassPorts& ports, bool force);

}  // namespace zz::embeddings
