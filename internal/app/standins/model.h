#pragma once
// STAND-IN(model): the AI connections until they land: the AI settings
// operations answer "AI settings is unavailable in this session", the
// persisted settings are never found, and the model answers that it is
// unavailable. What the application reads of the settings is held here
// under its lock, as the real settings will be.

#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/error.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/automaintain/auto_maintain.h"

namespace zz::app {

// The AI settings fields the application itself reads.
struct LLMConfig {
  bool AutoMaintain = false;
  std::string DigestCadence;  // "daily", "weekly" or "" (off)
  int DigestHour = 0;
  int DigestMinute = 0;
  int DigestWeekday = 0;  // 0 Sunday … 6 Saturday
};

class ModelStandIn : public Feature, public automaintain::Model {
 public:
  explicit ModelStandIn(Host& host) : host_(host) {}

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Loads the persisted settings; a failure is logged and leaves them unset.
  void Start(const Context& ctx) override;

  // The current AI settings (none when never loaded) and their replacement;
  // copy-on-write records under a reader-writer lock.
  std::shared_ptr<const LLMConfig> settings() const;
  void setSettings(std::shared_ptr<const LLMConfig> c);

  // The persisted settings; none when the file is missing.
  virtual Result<std::optional<LLMConfig>> loadAIConfig() { return std::optional<LLMConfig>{}; }

  Result<std::string> completeWithFinish(const Context& ctx, const std::vector<automaintain::ChatMessage>& messages,
                                         int maxTokens, double temperature) override;

 private:
  Host& host_;
  // Guards settings_; leaf lock.
  mutable std::shared_mutex mu_;
  std::shared_ptr<const LLMConfig> settings_;
};

}  // namespace zz::app
