/*
 * Answers two bridge calls: one hands a transcript to the chat model, the other turns a meeting
 * link into transcript text. The collaborators come as functions in deps_ that are called again
 * for each request, so a changed setting or a client that appears later takes effect without
 * rebuilding the feature. The import checks the switch, the client and the link, in that order,
 * before it fetches.
 */
#include "internal/app/meeting/insights.h"

#include "internal/bridge/bridge.h"
#include "internal/vault/integrations.h"

namespace zz::app {

void MeetingInsightsFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(*this)
      .bind("AIMeetingInsights", &MeetingInsightsFeature::AIMeetingInsights)
      .bind("AIImportMeetTranscript", &MeetingInsightsFeature::AIImportMeetTranscript);
}

Result<assistant::MeetingInsights> MeetingInsightsFeature::AIMeetingInsights(const Context& ctx, std::string transcript,
                                                                             std::string attendees) {
  const llm::LLMClient chat = deps_.chatClient ? deps_.chatClient() : llm::NewLLMClient();
  return assistant::meetingInsights(ctx, chat, transcript, attendees);
}

Result<std::string> MeetingInsightsFeature::AIImportMeetTranscript(const Context& ctx, std::string meetingLink) {
  // A missing function counts as off, so the import has to be enabled explicitly.
  if (!deps_.meetEnabled || !deps_.meetEnabled()) {
    return Error(vault::ErrIntegrationOff).Wrap("transcript import from Google Meet is off");
  }
  std::shared_ptr<MeetTranscripts> meet = deps_.meet ? deps_.meet() : nullptr;
  if (!meet) return Error("transcript import (Google Meet) is unavailable in this session");
  const std::string code = meet->meetingCodeFromURL(meetingLink);
  if (code.empty()) {
    return Error("that does not look like a Google Meet link -- paste the meeting's https://meet.google.com/ address");
  }
  auto text = meet->transcript(ctx, code);
  if (text) return text;
  // Is matches the sentinel through wrapping as well. The two known conditions get advice in place
  // of their own text, while other errors keep theirs behind a prefix.
  if (text.error().Is(ErrMeetTranscriptAccessMissing)) {
    return Error(
        "your Google account needs to be reconnected to import Meet transcripts (Settings → Google Account → "
        "Reconnect)");
  }
  if (text.error().Is(ErrMeetNoGeneratedTranscript)) {
    return Error(
        "no Meet transcript is available for this meeting yet -- make sure transcription was turned on and the "
        "meeting has ended");
  }
  return text.error().Wrap("failed to import the Meet transcript");
}

}  // namespace zz::app
