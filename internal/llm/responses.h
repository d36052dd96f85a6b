#pragma once
// The Responses wire: one model turn as a request with streaming on, read
// back as server-sent events until the event that decides it. The server
// keeps nothing, so every turn sends the whole conversation.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "internal/llm/wire.h"

namespace zz::llm {

// The longest line of the event stream, and the reading buffer's start.
inline constexpr std::size_t kResponsesMaxLine = 4 << 20;
inline constexpr std::size_t kResponsesFirstBuffer = 64 << 10;

// The system messages joined by blank lines, and the conversation as input
// items (messages, function calls, function call outputs).
std::pair<std::string, Json> toResponsesInput(const std::vector<ChatMessage>& messages);
Json toResponsesTools(const std::vector<ToolDef>& tools);
// model, instructions, input, tools, store (false), stream (true),
// max_output_tokens; the empty ones but store and stream left out.
Result<std::string> responsesBody(std::string_view model, const std::vector<ChatMessage>& messages,
                                  const std::vector<ToolDef>& tools, int maxTokens);

struct responsesEvent {
  std::string type, delta, message, code;
  std::optional<Json> response;  // {output, error, incomplete_details}
};
// The event of a "data:" line; none for every other line, for "[DONE]" and
// for data that is not a JSON object.
std::optional<responsesEvent> parseResponsesEvent(std::string_view line);

Error responsesError(std::string_view code, std::string_view message);
Error responsesFailure(const responsesEvent& ev);
Error responsesIncomplete(const responsesEvent& ev);
// The assistant message of a completed response; its text, or the text the
// deltas spelled when the output has none.
ChatMessage completedResponseMessage(const responsesEvent& ev, std::string_view gathered);

// Reads the event stream as it arrives, in pieces of any size, and decides
// the turn. Lines end at a line feed (a carriage return before it dropped);
// a piece that holds whole lines is read in place, and only an unfinished
// line is kept, in a buffer that grows by doubling.
class ResponsesStream {
 public:
  ResponsesStream();
  // Takes the next piece of the stream. True once the turn is decided (read
  // no further); an error when a line is longer than kResponsesMaxLine.
  Result<bool> Feed(std::string_view piece);
  // The stream ended cleanly: its last line (when it had no line feed), then
  // the outcome.
  Result<ChatMessage> Finish();
  bool Decided() const { return outcome_.has_value(); }
  // The outcome of a decided turn.
  Result<ChatMessage> Outcome() const { return *outcome_; }

 private:
  void line(std::string_view l);
  std::string partial_;   // an unfinished line
  std::string gathered_;  // the text of the deltas
  std::optional<Result<ChatMessage>> outcome_;
};

}  // namespace zz::llm
