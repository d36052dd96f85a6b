// STAND-IN(assistant)
#include "internal/app/standins/assistant.h"

#include "internal/app/standins/standin.h"

namespace zz::app {

void AssistantStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      // AI features: chat panel
      {unavailable("the assistant"), {{"AIAskVault", 2}, {"AIAskVaultScoped", 3}}},
      // AI features: meeting insights
      {unavailable("the model"), {{"AIMeetingInsights", 2}}},
      {unavailable("google meet"), {{"AIImportMeetTranscript", 1}}},
  };
  bindStandIns(app, rows);
}

}  // namespace zz::app
