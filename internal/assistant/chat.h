#pragma once
// The conversations of the chat turns: what a plain chat and a tool turn
// send, the history the UI hands back, the clip-only rule, and the registry
// of running tool turns through which a turn is cancelled.

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/llm/wire.h"

namespace zz::assistant {

inline constexpr int kChatMaxTokens = 2000;
inline constexpr double kChatTemperature = 0.7;
inline constexpr long long kChatNoteBudget = 8000;

// The user and assistant records of the history (JSON text of a list of
// messages), role and content only; nothing when it does not decode.
std::vector<llm::ChatMessage> keptHistory(std::string_view historyJSON);

// The plain chat's conversation.
std::vector<llm::ChatMessage> chatMessages(std::string_view note, std::string_view message,
                                           std::string_view historyJSON);

struct ToolChatConversation {
  std::vector<llm::ChatMessage> messages;
  bool noteWasClip = false;
  bool messageWasClip = false;
};
// The tool turn's conversation; the message itself is framed as a clip
// element when it is a clipped note.
ToolChatConversation toolChatMessages(std::string_view note, std::string_view message, std::string_view historyJSON);

// The turn's only user input is clipped web content: an empty message with
// a clipped note, a message that was a clipped note, or one pasted clip
// element.
bool isClipOnlyTurn(bool noteWasClip, bool messageWasClip, std::string_view message);

// The running tool turns by id. Safe for use from many tasks.
class ChatTurns {
 public:
  // n random bytes as 2n lowercase hex digits.
  using Random = std::function<Result<std::string>(std::size_t n)>;
  explicit ChatTurns(Random random);

  struct Turn {
    std::string id;
    Context ctx;
  };
  // Draws an id (16 random bytes) and registers a cancellable child of the
  // parent under it.
  Result<Turn> begin(const Context& parent);
  // Unregisters the turn and cancels its context; false when it was not
  // registered.
  bool finish(const std::string& id);
  std::size_t running() const;

 private:
  Random random_;
  // Guards turns_; a leaf lock, never held while a cancel function runs.
  mutable std::mutex mu_;
  std::map<std::string, CancelFunc, std::less<>> turns_;
};

}  // namespace zz::assistant
