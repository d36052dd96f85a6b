#pragma once
// The assistant family: the chat panel's plain and tool turns with their
// cancel operation, the editor's writing actions and document passes, and
// applying an edit the assistant proposed. Every operation that sends a note's text to a model
// also takes the note's vault path, and refuses when that file is
// encrypted, health-sensitive or excluded from AI.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "internal/aitools/tool.h"
#include "internal/app/aitools/ports.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/llm/settings_port.h"
#include "internal/app/vault/ports.h"
#include "internal/assistant/chat.h"
#include "internal/assistant/writing.h"
#include "internal/automation/policy.h"
#include "internal/llm/client.h"
#include "internal/vault/file_service.h"
#include "internal/vault/permissions.h"

namespace zz::app {

// The answer of a tool turn.
struct AIToolChatResult {
  std::string text;
  std::vector<llm::ToolCallEvent> toolCalls;
  std::string turnId;
};
void to_json(Json& j, const AIToolChatResult& r);

class AssistantFeature final : public Feature {
 public:
  struct Deps {
    // A client from the AI settings in force.
    std::function<llm::LLMClient()> chatClient;
    // The published tool registry; null before it is built.
    std::function<std::shared_ptr<const aitools::Registry>()> tools;
    // The consent gate, asked after the permission settings.
    automation::Confirmer* consent = nullptr;
    vault::FileService* files = nullptr;
    vault::PermissionsService* permissions = nullptr;
    // Empty: the system's secure random source.
    assistant::ChatTurns::Random random{};
  };
  AssistantFeature(Host& host, Deps deps);
  // The chat client of the AI settings in force, the tools in force with
  // their consent gate, the open vault's notes and privacy settings.
  AssistantFeature(Host& host, const VaultPorts& vault, AISettingsPort& ai, AIToolsPort& tools)
      : AssistantFeature(host, Deps{[&ai] { return ai.llmForChat(); }, [&tools] { return tools.aiToolRegistry(); },
                                    &tools.confirmer(), vault.files, vault.permissions}) {}

  void Bind(bridge::Registry& app, bridge::Registry& google) override;

  Result<std::string> AIChat(const Context& ctx, std::string note, std::string message, std::string history,
                             std::optional<std::string> notePath);
  Result<AIToolChatResult> AIChatWithTools(const Context& ctx, std::string note, std::string message,
                                           std::string history, std::optional<std::string> notePath);
  Result<> AICancelChat(std::string turnId);

  Result<std::string> AIProofread(const Context& ctx, std::string text, std::optional<std::string> notePath);
  Result<std::optional<std::vector<assistant::ProofreadFinding>>> AIProofreadStructured(
      const Context& ctx, std::string text, std::optional<std::string> notePath);
  Result<std::string> AIComplete(const Context& ctx, std::string text, std::string action,
                                 std::optional<std::string> notePath);
  Result<std::string> AIExplainCode(const Context& ctx, std::string code, std::string language, std::string output,
                                    std::optional<std::string> notePath);
  // One section of the open document reworked by the model, under the
  // application's context (a caller cannot cancel a pass).
  Result<std::string> AIReviseDocumentSection(std::string instruction, std::string section,
                                              std::optional<std::string> notePath);
  Result<std::string> AIFormatDocumentSection(std::string instruction, std::string section,
                                              std::optional<std::string> notePath);
  Result<std::string> AIFormatDocumentBlocks(std::string instruction, std::string outline, std::string section,
                                             std::optional<std::string> notePath);

  // Writes the proposed content only while the note still holds `expected`,
  // compared and written under the note's path lock.
  Result<> ApplyChatNoteEdit(std::string path, std::string expected, std::string content);

  const assistant::ChatTurns& turns() const { return turns_; }

 private:
  // The refusals of the note behind a text, when its path is given.
  Result<> checkNotePath(const std::optional<std::string>& notePath);
  Result<std::string> completeOnce(const Context& ctx, const assistant::Messages& m, int maxTokens, double temperature);
  std::shared_ptr<automation::Confirmer> turnConfirmer(bool clipOnly);
  // A chat the model did not answer: the UI gets the error as it is, and
  // app.log keeps it for whoever mends the model settings (a chat the user
  // stopped is not logged).
  Error chatFailed(const Context& ctx, std::string_view op, Error e);
  Result<std::string> docSectionPassWith(std::string_view system, std::string_view instruction, std::string_view extra,
                                         const std::string& section, const std::optional<std::string>& notePath);

  Host& host_;
  Deps deps_;
  assistant::ChatTurns turns_;
};

}  // namespace zz::app
