#pragma once
// Auto-maintenance of notes: once a created or changed note has been quiet
// for a while, the model gives it a one-sentence summary and a few tags,
// written into its front matter, and its embeddings are refreshed.
//
// AutoMaintainer never sees App: it runs over the ports below, which App
// fills from its file service, privacy settings and neighbours.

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
#include "internal/neighbours.h"

namespace zz::app {

namespace fs = std::filesystem;

using NoteMap = std::map<std::string, Json, std::less<>>;

inline constexpr Sentinel ErrNoteEncryptedForAI{"note is encrypted -- excluded from embeddings and AI features"};

// A note read for the model or the embedding store.
struct NoteForEmbedding {
  NoteMap frontMatter;
  std::string body;  // after the front matter
};

// A note read for a rewrite of its front matter.
struct NoteForRewrite {
  NoteMap frontMatter;
  std::string body;
  std::string text;                  // the whole file
  std::vector<std::string> tags;     // tags already in the note, in order
};

struct AutoMaintainPorts {
  std::function<std::shared_ptr<const LLMConfig>()> settings;
  // The open vault's folder; empty when none is open.
  std::function<fs::path()> vaultRoot;
  // The file's bytes as stored (never decrypted).
  std::function<Result<std::string>(const fs::path&)> readRaw;
  // Notes and folders excluded from AI in the privacy settings.
  std::function<bool(const fs::path&, const NoteMap&)> excludedFromAI;
  // The file service's front-matter rewrite.
  std::function<Result<>(const fs::path&, std::string_view current, const NoteMap& updates, std::string_view body)>
      writeNote;
  // Model and embedding store (the AI features subsystem).
  std::shared_ptr<Neighbours> ai;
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
// The first balanced JSON object of the text (braces inside strings do not
// count); false when there is none.
bool extractJSONObject(std::string_view text, std::string& out);

class AutoMaintainer {
 public:
  explicit AutoMaintainer(AutoMaintainPorts ports);

  // The watch queue's job for one absolute note path.
  void maintainNote(const Context& ctx, const std::string& path);

  Result<NoteMetadata> deriveNoteMetadata(const Context& ctx, const LLMConfig& cfg, std::string_view body);
  Result<> writeNoteMetadata(const fs::path& path, const std::string& summary, const std::vector<std::string>& tags);
  bool pathWithinVault(const fs::path& path) const;
  Result<NoteForEmbedding> readNoteForEmbedding(const fs::path& path) const;
  Result<NoteForRewrite> loadNoteForSafeRewrite(const fs::path& path) const;
  void autoMaintainError(const std::string& path, const Error& err);

 private:
  bool writeDerivedMetadata(const Context& ctx, const LLMConfig& cfg, const std::string& path,
                            std::string_view body, const std::string& hash);
  void embedMaintainedNote(const Context& ctx, const LLMConfig& cfg, const std::string& path,
                           const std::string& body, const NoteMap& fm, const std::string& hash);
  applog::Logger& log() const { return ports_.log ? *ports_.log : applog::Process(); }

  AutoMaintainPorts ports_;
  // Guards derived_: per path, the content hash the model last answered
  // for, so a body is derived once even when its embedding keeps failing.
  // Leaf lock.
  std::mutex derivedMu_;
  std::map<std::string, std::string, std::less<>> derived_;
};

}  // namespace zz::app
