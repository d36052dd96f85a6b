#pragma once
// The installed AI settings and their file. At most one record is installed;
// an installed record is never changed, so readers keep the one they took
// without a lock. Every change copies the record, changes the copy, installs
// it and saves it, all under one mutation lock, so that two changes made at
// the same moment cannot undo each other; a change is installed only once
// all of it (keys and file) is saved, and one that cannot be saved changes
// nothing. The two keys live in the OS credential store, never in the
// file: with no credential store an empty key needs nothing, a key cannot be
// saved, and a load goes on without keys. A stored key belongs to the
// origin (scheme, host, port) it was saved for.

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/error.h"
#include "internal/app/llm/ai_config.h"
#include "internal/app/llm/settings_port.h"
#include "internal/applog/applog.h"
#include "platform/secret_store.h"

namespace zz::app {

namespace fs = std::filesystem;

// The credential-store entries of the two keys.
inline constexpr const char* kAIKeysService = "zariva-zedizedu-ai-settings";
inline constexpr const char* kAPIKeyAccount = "apiKey";
inline constexpr const char* kWhisperAPIKeyAccount = "whisperApiKey";

class AISettings final : public AISettingsPort {
 public:
  // Rewrites outdated values of a loaded record; true when it changed it.
  using Migration = std::function<bool(llmConfig&)>;
  struct Deps {
    fs::path configDir{};  // holds ai_config.json; created 0700 when missing
    std::shared_ptr<platform::SecretStore> secrets{};
    applog::Logger* log = nullptr;  // none: the process logger
    Migration migrateLegacyZarivaGatewayConfig{};
    Migration migrateManagedLocalTranscriptionURL{};
  };
  explicit AISettings(Deps deps);

  // The installed record, or none before a load found a file.
  std::shared_ptr<const llmConfig> llmConfigSnapshot() const override;
  // Installs a record in place of the previous one.
  void setLLMConfig(std::shared_ptr<const llmConfig> c);

  // Copies the installed record (the defaults when none is), lets change
  // edit the copy, then saves and installs it, under the mutation lock. A
  // change or a save that fails installs nothing. Every change of the
  // settings goes through here.
  Result<> update(const std::function<Result<>(llmConfig&)>& change) override;

  // Adds a listener called with each record a set installs, under the
  // mutation lock (the digest follows the settings); before the first call.
  void onSet(std::function<void(const std::shared_ptr<const llmConfig>&)> fn) override {
    onSet_.push_back(std::move(fn));
  }

  // Model clients from the installed record, or from this one.
  llm::LLMClient llmForChat() const override;
  llm::LLMClient llmForEmbeddings() const override;
  llm::LLMClient llmForChatWith(const llmConfig* settings) const override;

  // The bound operations.
  // The installed record, or the defaults, with the keys masked.
  Result<std::string> AIGetConfig() const;
  // Validates the UI's record, keeps a masked key as stored (refused when
  // the record's base URL, or transcription URL for the transcription key,
  // now names another origin: that server needs its own key), saves and
  // installs it.
  Result<> AISetConfig(std::string config);
  // Saves the installed record; none installed: nothing to do.
  Result<> AISaveConfig();
  // Reads the file, migrates and installs its record; a missing file
  // installs nothing. Answers the masked record.
  Result<std::string> AILoadConfig();

  fs::path aiConfigPath() const { return deps_.configDir / "ai_config.json"; }

 private:
  applog::Logger& log() const;
  Result<> saveInstalled();
  // Stores the record's keys and writes its file; a failure puts back the
  // keys of prev (none: the keys are left as they are) and writes nothing.
  Result<> save(const llmConfig& rec, const llmConfig* prev);
  Result<> storeKey(const char* account, const std::string& key);
  Result<std::string> loadKey(const char* account);

  Deps deps_;
  std::vector<std::function<void(const std::shared_ptr<const llmConfig>&)>> onSet_;
  // Serialises every copy-change-install-save, every save and the load.
  // Taken before installedMu_.
  std::mutex mutationMu_;
  // Guards installed_: readers take a reference. Leaf lock.
  mutable std::shared_mutex installedMu_;
  std::shared_ptr<const llmConfig> installed_;
};

}  // namespace zz::app
