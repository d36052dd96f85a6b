// STAND-IN(model)
#include "internal/app/standins/model.h"

#include "internal/app/standins/standin.h"
#include "internal/applog/applog.h"

namespace zz::app {

void ModelStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      // AI connections: settings and providers
      {unavailable("AI settings"),
       {{"AIGetConfig", 0},
        {"AISetConfig", 1},
        {"AIProviderCatalog", 0},
        {"AIProviderAccounts", 0},
        {"AIProviderModels", 0},
        {"AIProviderSignIn", 1},
        {"AIProviderSignOut", 1}}},
  };
  bindStandIns(app, rows);
}

void ModelStandIn::Start(const Context&) {
  if (auto cfg = loadAIConfig(); !cfg) {
    host_.log().Error("failed to load persisted AI config", "err", cfg.error());
  } else if (*cfg) {
    setSettings(std::make_shared<const LLMConfig>(**cfg));
  }
}

std::shared_ptr<const LLMConfig> ModelStandIn::settings() const {
  std::shared_lock lk(mu_);
  return settings_;
}

void ModelStandIn::setSettings(std::shared_ptr<const LLMConfig> c) {
  std::unique_lock lk(mu_);
  settings_ = std::move(c);
}

Result<std::string> ModelStandIn::completeWithFinish(const Context&, const std::vector<automaintain::ChatMessage>&, int,
                                                     double) {
  return unavailable("the model");
}

}  // namespace zz::app
