/*
 * Builds the message lists for plain chats and tool turns, and keeps the cancel functions of
 * running turns. Both lists run in the same order: system prompt, note with its acknowledgement,
 * kept history, new message. The tool variant also reports what was framed as a clip, which are
 * the flags isClipOnlyTurn takes. For a running turn, begin registers an id that finish later
 * removes and cancels, with one mutex guarding the map.
 */
#include "internal/assistant/chat.h"

#include "base/json.h"
#include "base/text.h"
#include "internal/assistant/note_text.h"
#include "internal/assistant/prompts.h"

namespace zz::assistant {

std::vector<llm::ChatMessage> keptHistory(std::string_view historyJSON) {
  std::vector<llm::ChatMessage> out;
  if (historyJSON.empty()) return out;
  auto parsed = ParseJson(historyJSON);
  if (!parsed || !parsed->is_array()) return out;
  for (const Json& m : *parsed) {
    if (!m.is_object()) continue;
    auto role = m.find("role");
    if (role == m.end() || !role->is_string()) continue;
    const std::string r = role->get<std::string>();
    // The match is exact, so "system", "tool" and even "User" are dropped, and the history cannot
    // bring in a system message.
    if (r != "user" && r != "assistant") continue;
    auto content = m.find("content");
    // A record with missing or non-text content stays as an empty message instead of being
    // skipped.
    out.push_back(
        {r, content != m.end() && content->is_string() ? content->get<std::string>() : std::string(), {}, "", ""});
  }
  return out;
}

namespace {

// The note pair; whether the note was framed as a clip.
bool appendNote(std::vector<llm::ChatMessage>& out, std::string_view note) {
  if (note.empty()) return false;
  NoteForModel n = formatNoteForModel(note, kChatNoteBudget);
  out.push_back({"user", std::string(kCurrentNotePrefix) + n.text, {}, "", ""});
  out.push_back({"assistant", std::string(kCurrentNoteAck), {}, "", ""});
  return n.clip;
}

void appendHistory(std::vector<llm::ChatMessage>& out, std::string_view historyJSON) {
  for (auto& m : keptHistory(historyJSON)) out.push_back(std::move(m));
}

}  // namespace

std::vector<llm::ChatMessage> chatMessages(std::string_view note, std::string_view message,
                                           std::string_view historyJSON) {
  std::vector<llm::ChatMessage> out{{"system", std::string(kChatSystemPrompt), {}, "", ""}};
  appendNote(out, note);
  appendHistory(out, historyJSON);
  out.push_back({"user", std::string(message), {}, "", ""});
  return out;
}

ToolChatConversation toolChatMessages(std::string_view note, std::string_view message, std::string_view historyJSON) {
  ToolChatConversation c;
  c.messages.push_back({"system", std::string(kToolsSystemPrompt), {}, "", ""});
  c.noteWasClip = appendNote(c.messages, note);
  appendHistory(c.messages, historyJSON);
  NoteForModel m = formatNoteForModel(message, 0);
  c.messageWasClip = m.clip;
  c.messages.push_back({"user", std::move(m.text), {}, "", ""});
  return c;
}

bool isClipOnlyTurn(bool noteWasClip, bool messageWasClip, std::string_view message) {
  const std::string_view m = base::TrimSpace(message);
  if (m.empty()) return noteWasClip;
  if (messageWasClip) return true;
  constexpr std::string_view kClose = "</clip>";
  if (!(m.starts_with("<clip ") || m.starts_with("<clip>")) || !m.ends_with(kClose)) return false;
  // The first closing tag must also be the last. "<clip>words</clip>" is 18 bytes with its tag at
  // 11 = 18 - 7, so it passes; two elements in a row fail.
  return m.find(kClose) == m.size() - kClose.size();
}

ChatTurns::ChatTurns(Random random) : random_(std::move(random)) {}

Result<ChatTurns::Turn> ChatTurns::begin(const Context& parent) {
  auto id = random_(16);
  if (!id) {
    return id.error().Wrap("the secure random source is unavailable").Wrap("could not start this chat turn");
  }
  auto [ctx, cancel] = Context::WithCancel(parent);
  std::lock_guard lk(mu_);
  // The id is copied as the key here, before the next line moves it into the result.
  turns_[*id] = std::move(cancel);
  return Turn{std::move(*id), std::move(ctx)};
}

bool ChatTurns::finish(const std::string& id) {
  CancelFunc cancel;
  {
    std::lock_guard lk(mu_);
    auto it = turns_.find(id);
    if (it == turns_.end()) return false;
    cancel = std::move(it->second);
    turns_.erase(it);
  }
  // Runs after the lock is released, since a callback that came back to this registry would
  // otherwise block on the mutex.
  cancel();
  return true;
}

std::size_t ChatTurns::running() const {
  std::lock_guard lk(mu_);
  return turns_.size();
}

}  // namespace zz::assistant
