#include "internal/app/llm/settings.h"

#include <sys/stat.h>

#include "base/fs.h"
#include "base/text.h"
#include "base/url.h"
#include "internal/app/llm/clients.h"
#include "internal/transcription/transcription.h"

namespace zz::app {

AISettings::AISettings(Deps deps) : deps_(std::move(deps)) {}

applog::Logger& AISettings::log() const { return deps_.log ? *deps_.log : applog::Process(); }

std::shared_ptr<const llmConfig> AISettings::llmConfigSnapshot() const {
  std::shared_lock lk(installedMu_);
  return installed_;
}

llm::LLMClient AISettings::llmForChat() const { return llmForChatFrom(llmConfigSnapshot().get()); }
llm::LLMClient AISettings::llmForEmbeddings() const { return llmForEmbeddingsFrom(llmConfigSnapshot().get()); }
llm::LLMClient AISettings::llmForChatWith(const llmConfig* settings) const { return llmForChatFrom(settings); }

void AISettings::setLLMConfig(std::shared_ptr<const llmConfig> c) {
  std::unique_lock lk(installedMu_);
  installed_ = std::move(c);
}

Result<> AISettings::update(const std::function<Result<>(llmConfig&)>& change) {
  std::lock_guard lk(mutationMu_);
  auto cur = llmConfigSnapshot();
  auto next = std::make_shared<llmConfig>(cur ? *cur : llmConfig{});
  TRY(change(*next));
  TRY(save(*next, cur.get()));
  setLLMConfig(next);
  return {};
}

namespace {

// "scheme://host:port" in lower case with the scheme's default port, or
// the trimmed text itself when it is no URL with a host.
std::string originOf(std::string_view url) {
  const std::string_view t = base::TrimSpace(url);
  auto u = base::ParseURL(t);
  if (!u || u->host.empty()) return std::string(t);
  std::string port = u->Port();
  if (port.empty()) port = u->scheme == "https" ? "443" : u->scheme == "http" ? "80" : "";
  return base::AsciiLower(u->scheme + "://" + u->Hostname()) + ":" + port;
}

// A key sent back masked stays the stored one only for the origin it was
// saved for: another server never receives it.
Result<> keepMaskedKey(std::string& key, const llmConfig* cur, std::string llmConfig::*stored,
                       std::string llmConfig::*url, const std::string& nextURL, const char* what) {
  if (key != kMaskedKey) return {};
  key = cur ? cur->*stored : "";
  if (key.empty() || originOf(cur->*url) == originOf(nextURL)) return {};
  key.clear();
  return Errorf("the stored {} was saved for {} -- enter the key for {} (or clear the key field if it needs none)",
                what, originOf(cur->*url), originOf(nextURL));
}

}  // namespace

Result<std::string> AISettings::AIGetConfig() const {
  auto cur = llmConfigSnapshot();
  return maskedConfigJSON(cur ? *cur : llmConfig{});
}

Result<> AISettings::AISetConfig(std::string config) {
  llmConfig next = TRY(decodeConfig(config));
  TRY(normalizeProviderConfig(next, chatGPTSignInOn()));
  TRY(validateLLMBaseURL(next.BaseURL));
  TRY(transcription::validateTranscriptionBaseURL(next.TranscriptionBaseURL));
  TRY(validateDigestCadence(next));

  std::lock_guard lk(mutationMu_);
  auto cur = llmConfigSnapshot();
  TRY(keepMaskedKey(next.APIKey, cur.get(), &llmConfig::APIKey, &llmConfig::BaseURL, next.BaseURL, "API key"));
  TRY(keepMaskedKey(next.WhisperAPIKey, cur.get(), &llmConfig::WhisperAPIKey, &llmConfig::TranscriptionBaseURL,
                    next.TranscriptionBaseURL, "transcription key"));
  auto installed = std::make_shared<const llmConfig>(std::move(next));
  TRY(save(*installed, cur.get()));
  setLLMConfig(installed);
  for (const auto& fn : onSet_) fn(installed);
  return {};
}

Result<> AISettings::AISaveConfig() {
  std::lock_guard lk(mutationMu_);
  return saveInstalled();
}

Result<> AISettings::storeKey(const char* account, const std::string& key) {
  auto& store = *deps_.secrets;
  if (key.empty()) {
    auto gone = store.Delete(kAIKeysService, account);
    if (gone || gone.error().Is(platform::ErrSecretNotFound)) return {};
    if (gone.error().Is(platform::ErrSecretStoreUnavailable)) {
      // Nothing can be stored there either, so there is nothing to remove.
      log().Debug("no OS keychain to remove an AI key from", "key", std::string(account), "err", gone.error());
      return {};
    }
    return gone.error().Wrap("failed to remove the AI key from the OS keychain");
  }
  auto put = store.Write(kAIKeysService, account, key);
  if (put) return {};
  if (put.error().Is(platform::ErrSecretStoreUnavailable)) {
    return put.error().WrapAs(
        "can't save the API key: no OS keychain (Secret Service) is available, and keys are never written to a "
        "file -- start your desktop's keyring, or leave the key empty");
  }
  return put.error().Wrap("failed to save the API key in the OS keychain");
}

Result<std::string> AISettings::loadKey(const char* account) {
  auto got = deps_.secrets->Read(kAIKeysService, account);
  if (got) return std::move(*got);
  if (got.error().Is(platform::ErrSecretNotFound)) return std::string();
  return got.error();
}

Result<> AISettings::saveInstalled() {
  auto cur = llmConfigSnapshot();
  if (!cur) return {};
  return save(*cur, nullptr);
}

Result<> AISettings::save(const llmConfig& rec, const llmConfig* prev) {
  TRY(base::EnsurePrivateDir(deps_.configDir));
  // A part that fails puts back the keys stored before it, so that the
  // store and the file keep agreeing with the record still installed.
  const std::string prevKey = prev ? prev->APIKey : rec.APIKey;
  const std::string prevWhisper = prev ? prev->WhisperAPIKey : rec.WhisperAPIKey;
  auto restore = [&](bool whisperToo) {
    if (prevKey != rec.APIKey) (void)storeKey(kAPIKeyAccount, prevKey);
    if (whisperToo && prevWhisper != rec.WhisperAPIKey) (void)storeKey(kWhisperAPIKeyAccount, prevWhisper);
  };
  TRY(storeKey(kAPIKeyAccount, rec.APIKey));
  if (auto w = storeKey(kWhisperAPIKeyAccount, rec.WhisperAPIKey); !w) {
    restore(false);
    return w.error();
  }
  llmConfig onDisk = rec;
  onDisk.APIKey.clear();
  onDisk.WhisperAPIKey.clear();
  if (auto w = base::atomicWriteFile(aiConfigPath(), DumpJson(configJSON(onDisk)), 0600); !w) {
    restore(true);
    return w.error();
  }
  return {};
}

Result<std::string> AISettings::AILoadConfig() {
  std::lock_guard lk(mutationMu_);
  const fs::path path = aiConfigPath();
  auto text = base::readWholeFile(path);
  if (!text) {
    if (base::isNotExist(text.error())) return maskedConfigJSON(llmConfig{});
    return text.error();
  }
  ::chmod(path.c_str(), 0600);  // a file left wider by an older build; a failure changes nothing
  llmConfig c = TRY(decodeConfig(*text));
  const bool heldKey = !c.APIKey.empty() || !c.WhisperAPIKey.empty();
  for (auto [account, key] : {std::pair{kAPIKeyAccount, &c.APIKey}, {kWhisperAPIKeyAccount, &c.WhisperAPIKey}}) {
    if (!key->empty()) continue;
    auto stored = loadKey(account);
    if (stored) {
      *key = std::move(*stored);
    } else {
      log().Warn("AI settings loaded without their key: the OS keychain could not be read", "key", std::string(account),
                 "err", stored.error());
    }
  }
  bool migrated = false;
  for (const auto& m : {deps_.migrateLegacyZarivaGatewayConfig, deps_.migrateManagedLocalTranscriptionURL}) {
    if (m && m(c)) migrated = true;
  }
  auto installed = std::make_shared<const llmConfig>(std::move(c));
  setLLMConfig(installed);
  if (migrated || heldKey) {
    if (auto saved = saveInstalled(); !saved) {
      log().Warn("failed to save the migrated AI settings", "err", saved.error());
    }
  }
  return maskedConfigJSON(*installed);
}

}  // namespace zz::app
