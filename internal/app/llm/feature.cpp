#include "internal/app/llm/feature.h"

#include "internal/bridge/bridge.h"
#include "internal/llm/gateway.h"

namespace zz::app {

LLMFeature::LLMFeature(Host& host, Deps deps)
    : host_(host),
      settings_(AISettings::Deps{host.configDir(), host.secrets(), &host.log(),
                                 std::move(deps.migrateLegacyZarivaGatewayConfig),
                                 std::move(deps.migrateManagedLocalTranscriptionURL)}),
      providers_(AIProviders::Deps{
          .settings = &settings_,
          .context = [&host] { return host.windowContext(); },
          .openBrowser = [&host](const Context&, const std::string& url) { host.openBrowserURL(url); },
      }) {}

void LLMFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(settings_)
      .bind("AIGetConfig", &AISettings::AIGetConfig)
      .bind("AISetConfig", &AISettings::AISetConfig)
      .bind("AISaveConfig", &AISettings::AISaveConfig)
      .bind("AILoadConfig", &AISettings::AILoadConfig);
  app.with(providers_)
      .bind("AIProviderCatalog", &AIProviders::AIProviderCatalog)
      .bind("AIProviderAccounts", &AIProviders::AIProviderAccounts)
      .bind("AIProviderSignIn", &AIProviders::AIProviderSignIn)
      .bind("AIProviderSignOut", &AIProviders::AIProviderSignOut)
      .bind("AIProviderModels", &AIProviders::AIProviderModels)
      .bind("AITestConnection", &AIProviders::AITestConnection);
}

void LLMFeature::Start(const Context&) {
  if (auto loaded = settings_.AILoadConfig(); !loaded) {
    host_.log().Error("failed to load persisted AI config", "err", loaded.error());
  }
  (void)llm::zarivaGatewayURL();
}

llm::LLMClient LLMFeature::llmForChat() const { return settings_.llmForChat(); }

llm::LLMClient LLMFeature::llmForEmbeddings() const { return settings_.llmForEmbeddings(); }

Result<std::string> LLMFeature::completeWithFinish(const Context& ctx,
                                                   const std::vector<automaintain::ChatMessage>& messages,
                                                   int maxTokens, double temperature) {
  std::vector<llm::ChatMessage> msgs;
  msgs.reserve(messages.size());
  for (const auto& m : messages) {
    llm::ChatMessage& out = msgs.emplace_back();
    out.Role = m.role;
    out.Content = m.content;
  }
  auto done = TRY(llmForChat().completeWithFinish(ctx, msgs, maxTokens, temperature));
  return std::move(done.text);
}

}  // namespace zz::app
