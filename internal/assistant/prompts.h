#pragma once
// The assistant's fixed prompts, word for word, in one place: the chat and
// tool-chat system prompts, proofreading, the rewrite actions and the code
// explanation, Ask Vault and meeting insights.

#include <string_view>

namespace zz::assistant {

extern const std::string_view kChatSystemPrompt;
extern const std::string_view kToolsSystemPrompt;
// The pair that puts the open note into a conversation.
extern const std::string_view kCurrentNotePrefix;
extern const std::string_view kCurrentNoteAck;

extern const std::string_view kProofreadSystemPrompt;
extern const std::string_view kProofreadUserPrefix;
extern const std::string_view kProofreadStructuredSystemPrompt;

extern const std::string_view kTranslateSystemPrompt;
extern const std::string_view kDraftAsSystemPrompt;
extern const std::string_view kDefaultWritingSystemPrompt;
// The system prompt of a named rewrite action (case-sensitive); empty when
// the action has none.
std::string_view writingActionPrompt(std::string_view action);

extern const std::string_view kExplainCodeWithOutputPrompt;
extern const std::string_view kExplainCodePrompt;

extern const std::string_view kAskVaultSystemPrompt;

extern const std::string_view kMeetingExtractionPrompt;
extern const std::string_view kMeetingSummaryRewritePrompt;
extern const std::string_view kMeetingAttendeesIntro;

}  // namespace zz::assistant
