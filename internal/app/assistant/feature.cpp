/*
 * Answers the UI's AI calls on notes and writes an accepted edit back to a note. Calls that send
 * text to the model first check the note's path, so an excluded note is refused before its text
 * goes out; then they build messages with the assistant library and return the reply as text or
 * parsed. Chat with tools also registers a turn that another call can cancel by its id, and sends
 * tool calls through a policy with a confirmer. ApplyChatNoteEdit asks no model: it compares and
 * writes under the note's lock.
 */
#include "internal/app/assistant/feature.h"

#include <fmt/format.h>

#include "base/text.h"
#include "internal/app/assistant/tool_executor.h"
#include "internal/applog/applog.h"
#include "internal/assistant/doc_passes.h"
#include "internal/assistant/note_text.h"
#include "internal/assistant/prompts.h"
#include "internal/bridge/bridge.h"
#include "internal/embeddings/indexing.h"
#include "internal/randhex/randhex.h"
#include "internal/vault/guards.h"

namespace zz::app {

namespace {

// Also the answer when a registry exists but holds no tools.
constexpr std::string_view kNoTools = "no AI tools are available in this session (open a vault first)";
constexpr std::string_view kEditEncrypted =
    "note is PGP-encrypted; encrypted notes are excluded from AI features (GN-288)";
constexpr std::string_view kEditStale =
    "this note has changed since the edit was proposed -- ask the assistant to propose it again against the "
    "current content";

// Unregisters (and cancels) a turn on every way out.
class TurnScope {
 public:
  TurnScope(assistant::ChatTurns& turns, std::string id) : turns_(turns), id_(std::move(id)) {}
  // After AICancelChat the turn is already gone; finish then returns false, which needs no
  // handling here.
  ~TurnScope() { turns_.finish(id_); }
  // A copy would end the turn as soon as the copy was destroyed.
  TurnScope(const TurnScope&) = delete;
  TurnScope& operator=(const TurnScope&) = delete;

 private:
  assistant::ChatTurns& turns_;
  // A string of its own, because AIChatWithTools moves the turn's id into its result before this
  // object is destroyed.
  std::string id_;
};

}  // namespace

// The UI reads these keys, and turnId is the value AICancelChat takes.
void to_json(Json& j, const AIToolChatResult& r) {
  j = Json{{"text", r.text}, {"toolCalls", r.toolCalls}, {"turnId", r.turnId}};
}

// turns_ is built from deps_, since the parameter has been moved from by then; deps_ therefore has
// to be declared before turns_. Without a random source in deps, the turn ids draw on randhex.
AssistantFeature::AssistantFeature(Host& host, Deps deps)
    : host_(host),
      deps_(std::move(deps)),
      turns_(deps_.random ? deps_.random : assistant::ChatTurns::Random(&randhex::Generate)) {}

void AssistantFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(*this)
      .bind("AIChat", &AssistantFeature::AIChat)
      .bind("AIChatWithTools", &AssistantFeature::AIChatWithTools)
      .bind("AICancelChat", &AssistantFeature::AICancelChat)
      .bind("AIProofread", &AssistantFeature::AIProofread, {{1}})
      .bind("AIProofreadStructured", &AssistantFeature::AIProofreadStructured)
      .bind("AIComplete", &AssistantFeature::AIComplete)
      .bind("AIExplainCode", &AssistantFeature::AIExplainCode)
      .bind("AIReviseDocumentSection", &AssistantFeature::AIReviseDocumentSection)
      .bind("AIFormatDocumentSection", &AssistantFeature::AIFormatDocumentSection)
      .bind("AIFormatDocumentBlocks", &AssistantFeature::AIFormatDocumentBlocks)
      .bind("ApplyChatNoteEdit", &AssistantFeature::ApplyChatNoteEdit, {{2, 3}});
}

// Passes when the path is missing or empty, as for text that belongs to no saved note. Otherwise
// refuseNoteForAI decides, with the user's exclusions supplied by the callback.
Result<> AssistantFeature::checkNotePath(const std::optional<std::string>& notePath) {
  if (!notePath || notePath->empty()) return {};
  vault::PermissionsService* permissions = deps_.permissions;
  return assistant::refuseNoteForAI(deps_.files->VaultPath(), *notePath,
                                    [permissions](const std::string& path, const vault::FrontMatter& fm) {
                                      // Without a permissions service the callback reports no note
                                      // as excluded.
                                      return permissions && permissions->isNoteExcludedFromAI(path, fm);
                                    });
}

// Sends one system and one user message and returns only the text of the reply. The finish reason
// is not passed on, so a caller that needs it, as docSectionPassWith does, has to call the client
// itself.
Result<std::string> AssistantFeature::completeOnce(const Context& ctx, const assistant::Messages& m, int maxTokens,
                                                   double temperature) {
  llm::LLMClient client = deps_.chatClient();
  auto reply = TRY(client.completeWithFinish(ctx, {{"system", m.system, {}, "", ""}, {"user", m.user, {}, "", ""}},
                                             maxTokens, temperature));
  return std::move(reply.text);
}

Result<std::string> AssistantFeature::AIChat(const Context& ctx, std::string note, std::string message,
                                             std::string history, std::optional<std::string> notePath) {
  // Judges the text itself and needs no path, so it also covers a note that has not been saved.
  if (assistant::HasHealthSensitivity(note)) return Error(embeddings::ErrNoteHealthSensitive);
  TRY(checkNotePath(notePath));
  llm::LLMClient client = deps_.chatClient();
  auto reply = client.completeWithFinish(ctx, assistant::chatMessages(note, message, history),
                                         assistant::kChatMaxTokens, assistant::kChatTemperature);
  if (!reply) return chatFailed(ctx, "AIChat", std::move(reply).error());
  return std::move(reply->text);
}

// Returns the error unchanged and logs it on the way, unless the context is done: a cancelled chat
// is no failure of the model and would only clutter the log.
Error AssistantFeature::chatFailed(const Context& ctx, std::string_view op, Error e) {
  if (ctx.Done()) return e;
  host_.log().Warn("the chat got no answer from the model", "op", op, "err", applog::sanitizeForLog(e.Message()));
  return e;
}

// Chooses who decides on the tool calls of a turn. If the only user input was clipped content, the
// confirmer refuses with ErrToolCallDenied and nobody is asked. In other turns the permission
// rules are wrapped around the consent prompt.
std::shared_ptr<automation::Confirmer> AssistantFeature::turnConfirmer(bool clipOnly) {
  if (clipOnly) {
    return std::make_shared<automation::ConfirmerFunc>(
        [](const Context&, std::string_view tool, std::string_view) -> Result<bool> {
          const Sentinel& denied = automation::ErrToolCallDenied;
          // The message starts with the sentinel's own text and then names the tool.
          return Error(denied).WrapAs(fmt::format(
              "{}: destructive tool {} cannot run in a turn whose only user input is clipped content (ADR 031 D4.2)",
              denied.text, base::Quote(tool)));
        });
  }
  // The pointer is copied into a local so that the lambda holds it directly and not the feature.
  automation::Confirmer* consent = deps_.consent;
  vault::ToolConfirmer inner = [consent](const Context& ctx, std::string_view tool,
                                         std::string_view args) -> Result<bool> {
    // With nobody to ask, the answer is no.
    if (!consent) return false;
    return consent->ConfirmToolCall(ctx, tool, args);
  };
  return std::make_shared<automation::ConfirmerFunc>(
      deps_.permissions->permissionsWrapConfirmer(std::move(inner), automation::ErrToolCallDenied));
}

// The health check, the path check and the check for tools come before the turn begins, so a
// refused call leaves no turn behind. The policy and its confirmer are built anew for each turn,
// because what may be confirmed depends on where this turn's input came from.
Result<AIToolChatResult> AssistantFeature::AIChatWithTools(const Context& ctx, std::string note, std::string message,
                                                           std::string history, std::optional<std::string> notePath) {
  if (assistant::HasHealthSensitivity(note)) return Error(embeddings::ErrNoteHealthSensitive);
  TRY(checkNotePath(notePath));
  // Held for the whole call, so the registry stays alive even if deps_.tools hands out another one
  // in the meantime.
  std::shared_ptr<const aitools::Registry> registry = deps_.tools ? deps_.tools() : nullptr;
  if (!registry || registry->Len() == 0) return Error(std::string(kNoTools));
  assistant::ChatTurns::Turn turn = TRY(turns_.begin(ctx));
  // Declared before the client, the policy and the executor, so it is destroyed after them and the
  // turn stays registered until they are gone.
  TurnScope scope(turns_, turn.id);

  llm::LLMClient client = deps_.chatClient();
  assistant::ToolChatConversation conv = assistant::toolChatMessages(note, message, history);
  // Has to be known before the policy is built, since the confirmer stays the same for the whole
  // turn.
  const bool clipOnly = assistant::isClipOnlyTurn(conv.noteWasClip, conv.messageWasClip, message);
  automation::PolicyRegistry policy(registry, turnConfirmer(clipOnly), host_.logHandle());
  // The model's tool calls arrive at the executor, which works through the policy and so through
  // the confirmer chosen above, not on the registry directly.
  PolicyToolExecutor executor(policy);
  // Runs under the turn's context, not the caller's, so that AICancelChat can end it from another
  // call.
  llm::ToolTurn done =
      client.ChatWithTools(turn.ctx, conv.messages, executor, assistant::kChatMaxTokens, assistant::kChatTemperature);
  // With turn.ctx a turn ended by AICancelChat counts as cancelled and is not logged; the caller's
  // ctx would not show that.
  if (!done.reply) return chatFailed(turn.ctx, "AIChatWithTools", std::move(done.reply).error());
  return AIToolChatResult{std::move(*done.reply), std::move(done.events), std::move(turn.id)};
}

// An unknown id is no error, because the turn may finish just before the cancel arrives. The
// caller gets success either way.
Result<> AssistantFeature::AICancelChat(std::string turnId) {
  if (!turns_.finish(turnId)) {
    host_.log().Debug("AICancelChat: no such chat turn, it has already finished", "turn",
                      applog::sanitizeForLog(turnId));
  }
  return {};
}

Result<std::string> AssistantFeature::AIProofread(const Context& ctx, std::string text,
                                                  std::optional<std::string> notePath) {
  // Only a truly empty text returns here, before the path check and without asking the model; text
  // of spaces is still sent.
  if (text.empty()) return std::string();
  TRY(checkNotePath(notePath));
  return completeOnce(ctx, assistant::proofreadMessages(text), assistant::kProofreadMaxTokens,
                      assistant::kProofreadTemperature);
}

Result<std::optional<std::vector<assistant::ProofreadFinding>>> AssistantFeature::AIProofreadStructured(
    const Context& ctx, std::string text, std::optional<std::string> notePath) {
  // Blank text, spaces included, gives an empty optional, which is different from a list without
  // findings.
  if (base::TrimSpace(text).empty()) return std::optional<std::vector<assistant::ProofreadFinding>>();
  TRY(checkNotePath(notePath));
  // The text is copied into the message, not moved, because the parser needs it again next to the
  // reply.
  std::string reply =
      TRY(completeOnce(ctx, {std::string(assistant::kProofreadStructuredSystemPrompt), text},
                       assistant::kProofreadStructuredMaxTokens, assistant::kProofreadStructuredTemperature));
  return assistant::parseProofreadFindings(reply, text);
}

// The action selects both the messages and the token limit, so a new action has to be known to
// both functions; the temperature is the same for all of them.
Result<std::string> AssistantFeature::AIComplete(const Context& ctx, std::string text, std::string action,
                                                 std::optional<std::string> notePath) {
  if (text.empty()) return std::string();
  TRY(checkNotePath(notePath));
  return completeOnce(ctx, assistant::aiCompleteMessages(action, text), assistant::aiCompleteMaxTokens(action),
                      assistant::kCompleteTemperature);
}

Result<std::string> AssistantFeature::AIExplainCode(const Context& ctx, std::string code, std::string language,
                                                    std::string output, std::optional<std::string> notePath) {
  // Only missing code ends the call early; language and output are passed on even when they are
  // empty.
  if (code.empty()) return std::string();
  TRY(checkNotePath(notePath));
  return completeOnce(ctx, assistant::explainCodeMessages(code, language, output), assistant::kExplainCodeMaxTokens,
                      assistant::kExplainCodeTemperature);
}

// The common path of the three document operations, which differ only in the system prompt and the
// extra text. The section is checked before the note's path, and both before the model is asked.
Result<std::string> AssistantFeature::docSectionPassWith(std::string_view system, std::string_view instruction,
                                                         std::string_view extra, const std::string& section,
                                                         const std::optional<std::string>& notePath) {
  // A blank section comes back as it was, white space included, so the caller can put the result
  // in its place.
  if (base::TrimSpace(section).empty()) return section;
  TRY(assistant::checkDocSection(section));
  TRY(checkNotePath(notePath));
  llm::LLMClient client = deps_.chatClient();
  const std::vector<llm::ChatMessage> messages{
      {"system", std::string(system), {}, "", ""},
      {"user", assistant::docPassUserMessage(instruction, extra, section), {}, "", ""}};
  // The document operations take no Context of their own, so the request runs under the background
  // context and is cancelled when the app shuts down. The token limit is worked out from the size
  // of the section in bytes.
  auto reply =
      TRY(client.completeWithFinish(host_.backgroundContext(), messages, assistant::docPassMaxTokens(section.size()),
                                    assistant::kDocPassTemperature));
  // The finish reason goes along with the text, so the reply can be judged by how it ended and not
  // only by what it says.
  return assistant::docPassReply(reply.text, reply.finishReason);
}

Result<std::string> AssistantFeature::AIReviseDocumentSection(std::string instruction, std::string section,
                                                              std::optional<std::string> notePath) {
  return docSectionPassWith(assistant::kRevisePrompt, instruction, "", section, notePath);
}

Result<std::string> AssistantFeature::AIFormatDocumentSection(std::string instruction, std::string section,
                                                              std::optional<std::string> notePath) {
  return docSectionPassWith(assistant::kFormatPrompt, instruction, "", section, notePath);
}

Result<std::string> AssistantFeature::AIFormatDocumentBlocks(std::string instruction, std::string outline,
                                                             std::string section, std::optional<std::string> notePath) {
  // The outline is sanitized before it is framed, since it comes from the caller and shares the
  // user message with the instruction and the section. The blank line at the end sets it apart
  // from what follows.
  const std::string extra = "<outline>\n" + assistant::sanitizeDocOutline(outline) + "\n</outline>\n\n";
  return docSectionPassWith(assistant::kBlocksPrompt, instruction, extra, section, notePath);
}

// Writes content only if the note still reads exactly as expected. With "a" expected and "a" on
// disk the edit is written; with "ab" on disk the call returns kEditStale and the note stays as it
// is.
Result<> AssistantFeature::ApplyChatNoteEdit(std::string path, std::string expected, std::string content) {
  vault::FileService& files = *deps_.files;
  const fs::path note = TRY(vault::requireDestructiveTarget(files.VaultPath(), path));
  // Asked before the lock is taken, so an encrypted note is refused without waiting for another
  // writer.
  if (vault::hasEncryptedPrefix(note)) return Error(std::string(kEditEncrypted));
  TRY(files.requireInCurrentVault(note));
  // The comparison and the write under one hold of the note's lock: a save
  // landing in between is refused, never overwritten.
  auto unlock = files.lockPath(note);
  // Asked again under the lock, because the note may have been encrypted while this call was
  // waiting for it.
  if (vault::hasEncryptedPrefix(note)) return Error(std::string(kEditEncrypted));
  std::string current = TRY(files.ReadFile(note));
  // Compares the whole text byte by byte, so even a changed line ending or an added space at the
  // end makes the edit stale.
  if (current != expected) return Error(std::string(kEditStale));
  // The lock is already held here, hence the locked variant; unlock releases it when the function
  // returns, after the write.
  return files.writeFileLocked(note, content, false);
}

}  // namespace zz::app
