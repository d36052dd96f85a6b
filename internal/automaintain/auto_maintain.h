#pragma once
// Auto-maintenance of notes: once a created or changed note has been quiet
// for a while, the model gives it a one-sentence summary and a few tags,
// written into its front matter, and its embeddings are refreshed.
//
// AutoMaintainer runs over the ports below: the application fills them from
// its file service and privacy settings, and the model and the embedding
// store from the AI features.

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/applog/applog.h"
#include "internal/assistant/note_text.h"
#include "internal/embeddings/indexing.h"
#include "internal/vault/tags.h"

namespace zz::automaintain {

namespace fs = std::filesystem;

// A note's front matter as the AI features read it.
using NoteMap = std::map<std::string, Json, std::less<>>;

// One message of a chat completion.
struct ChatMessage {
  std::string role;  // "system", "user" or "assistant"
  std::string content;
};

// The model that summarises and tags a note, under the AI settings in force.
class Model {
 public:
  virtual ~Model() = default;
  // One chat completion: the reply text (the finish reason is not needed).
  virtual Result<std::string> completeWithFinish(const Context& ctx, const std::vector<ChatMessage>& messages,
                                                 int maxTokens, double temperature) = 0;
};

// A note's chunks as the embedding model in force embedded them.
struct EmbeddedNote {
  std::string model;
  std::vector<embeddings::ChunkEmbedding> chunks;
};

// The embedding client and the open vault's embedding store, keyed by note
// path and content hash (embeddings::embeddingHash, which the summary and
// tags written here do not enter).
class Embeddings {
 public:
  virtual ~Embeddings() = default;
  // The chunk embeddings of a note.
  virtual Result<EmbeddedNote> embedNoteChunks(const Context& ctx, const std::string& body,
                                               const NoteMap& frontMatter) = 0;
  // True when the store holds this hash for the path, made by the model in force.
  virtual bool embeddingUpToDate(const std::string& path, const std::string& hash) = 0;
  virtual Result<> upsertEmbeddings(const std::string& path, const std::string& hash, EmbeddedNote note) = 0;
};

using embeddings::NoteForEmbedding;

// The loader's refusal of an armored note, told apart from other failures.
inline constexpr const Sentinel& ErrNoteEncryptedForAI = vault::ErrNoteEncrypted;

using assistant::NoteForRewrite;

struct AutoMaintainPorts {
  // Whether the AI setting "auto-maintain" is on; read once per pass.
  std::function<bool()> enabled;
  // The open vault's folder; empty when none is open.
  std::function<fs::path()> vaultRoot;
  // The file's bytes as stored (never decrypted).
  std::function<Result<std::string>(const fs::path&)> readRaw;
  // Notes and folders excluded from AI in the privacy settings.
  std::function<bool(const fs::path&, const NoteMap&)> excludedFromAI;
  // The health test over a note's raw front-matter lines; empty: only the
  // parsed `sensitivity` counts.
  std::function<bool(std::string_view text)> healthSensitive;
  // The file service's front-matter rewrite.
  std::function<Result<>(const fs::path&, std::string_view current, const NoteMap& updates, std::string_view body)>
      writeNote;
  std::shared_ptr<Model> model;
  std::shared_ptr<Embeddings> embeddings;
  std::function<bool()> runtimeReady;
  std::function<void(const std::string& event, const Json& payload)> emit;
  std::shared_ptr<applog::Logger> log;  // empty: the process logger
};

// Texts of the model's answer after cleaning.
struct NoteMetadata {
  std::string summary;
  std::vector<std::string> tags;
};

// Whitespace runs become single blanks; at most 200 code points.
std::string sanitizeSummary(std::string_view text);
// Lower-cased, trimmed, only a-z 0-9 - _; 1 to 32 bytes; at most four.
std::vector<std::string> sanitizeTags(const std::vector<std::string>& tags);

class AutoMaintainer {
 public:
  explicit AutoMaintainer(AutoMaintainPorts ports);

  // The watch queue's job for one absolute note path.
  void maintainNote(const Context& ctx, const std::string& path);

  Result<NoteMetadata> deriveNoteMetadata(const Context& ctx, std::string_view body);
  Result<> writeNoteMetadata(const fs::path& path, const std::string& summary, const std::vector<std::string>& tags);
  bool pathWithinVault(const fs::path& path) const;
  // The embedding reader with every privacy rule (embeddings::readNoteForEmbedding).
  Result<NoteForEmbedding> readNoteForEmbedding(const fs::path& path) const;
  Result<NoteForRewrite> loadNoteForSafeRewrite(const fs::path& path) const;
  void autoMaintainError(const std::string& path, const Error& err);

 private:
  bool writeDerivedMetadata(const Context& ctx, const std::string& path, std::string_view body,
                            const std::string& hash);
  void embedMaintainedNote(const Context& ctx, const std::string& path, const std::string& body, const NoteMap& fm,
                           const std::string& hash);
  applog::Logger& log() const { return ports_.log ? *ports_.log : applog::Process(); }

  AutoMaintainPorts ports_;
  // Guards derived_: per path, the content hash the model last answered
  // for, so a body is derived once even when its embedding keeps failing.
  // Leaf lock.
  std::mutex derivedMu_;
  std::map<std::string, std::string, std::less<>> derived_;
};

}  // namespace zz::automaintain
