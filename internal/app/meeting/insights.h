#pragma once
// Meeting insights and the Meet transcript import, bound as
// AIMeetingInsights and AIImportMeetTranscript: a transcript (recorded,
// imported or pasted) turned into a summary, decisions, action items and
// key information by the chat model, and the generated transcript of a
// Google Meet meeting fetched from its link.

#include <functional>
#include <memory>
#include <string>

#include "base/error.h"
#include "internal/app/google/services.h"
#include "internal/app/host/feature.h"
#include "internal/app/llm/settings_port.h"
#include "internal/app/meeting/meet_transcripts.h"
#include "internal/app/vault/ports.h"
#include "internal/assistant/meeting_insights.h"
#include "internal/llm/client.h"

namespace zz::app {

class MeetingInsightsFeature final : public Feature {
 public:
  struct Deps {
    // The chat client under the AI settings in force.
    std::function<llm::LLMClient()> chatClient{};
    // The "googleMeet" integration switch; empty: off.
    std::function<bool()> meetEnabled{};
    // The Meet client when the Google modules started in this run; null
    // (or empty) otherwise.
    std::function<std::shared_ptr<MeetTranscripts>()> meet{};
  };
  explicit MeetingInsightsFeature(Deps deps) : deps_(std::move(deps)) {}
  // The chat client of the AI settings in force, the vault's "googleMeet"
  // switch and the Google Meet client.
  MeetingInsightsFeature(const VaultPorts& vault, const GoogleServices& google, AISettingsPort& ai)
      : MeetingInsightsFeature(Deps{
            .chatClient = [&ai] { return ai.llmForChat(); },
            .meetEnabled = [integrations =
                                vault.integrations] { return integrations->integrationEnabled("googleMeet"); },
            .meet = [&google] { return meetTranscriptsOf(google.meet()); },
        }) {}

  void Bind(bridge::Registry& app, bridge::Registry& google) override;

  // `attendees` is the UI's JSON list of {email, name}, passed on as text.
  Result<assistant::MeetingInsights> AIMeetingInsights(const Context& ctx, std::string transcript,
                                                       std::string attendees);
  // The transcript as the Meet client gives it, unchanged.
  Result<std::string> AIImportMeetTranscript(const Context& ctx, std::string meetingLink);

 private:
  Deps deps_;
};

}  // namespace zz::app
