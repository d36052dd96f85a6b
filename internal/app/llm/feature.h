#pragma once
// The model client's application side: the AI settings with their four
// bound operations, the provider operations of the settings page, the
// clients every AI feature builds from the settings in force, and the model
// that auto-maintenance asks for summaries and tags.

#include <memory>

#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/llm/clients.h"
#include "internal/app/llm/providers.h"
#include "internal/app/llm/settings.h"
#include "internal/automaintain/auto_maintain.h"

namespace zz::app {

class LLMFeature : public Feature, public automaintain::Model {
 public:
  struct Deps {
    // Run by every load of the settings file.
    AISettings::Migration migrateLegacyZarivaGatewayConfig;
    AISettings::Migration migrateManagedLocalTranscriptionURL;
  };
  LLMFeature(Host& host, Deps deps);

  void Bind(bridge::Registry& app, bridge::Registry& google) override;
  // Loads the settings file first of all (a failure is logged and leaves no
  // settings installed) and reads the gateway address, so a refused one is
  // reported at start-up.
  void Start(const Context& ctx) override;

  AISettings& settings() { return settings_; }

  // Clients from the settings installed now.
  llm::LLMClient llmForChat() const;
  llm::LLMClient llmForEmbeddings() const;

  // One completion under the settings in force: the reply text.
  Result<std::string> completeWithFinish(const Context& ctx, const std::vector<automaintain::ChatMessage>& messages,
                                         int maxTokens, double temperature) override;

 private:
  Host& host_;
  AISettings settings_;
  AIProviders providers_;
};

}  // namespace zz::app
