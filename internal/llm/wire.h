#pragma once
// The records the model client sends and reads: chat messages, tool calls
// and tool definitions of the chat-completions wire, and their forms on the
// local model server's native wire. JSON keys come out in the order below.

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"

namespace zz::llm {

struct ToolCallFunction {
  std::string Name;
  std::string Arguments;  // the arguments as JSON text
};

struct ToolCall {
  std::string ID;
  std::string Type = "function";
  ToolCallFunction Function;
};

struct ChatMessage {
  std::string Role;  // "system", "user", "assistant" or "tool"
  std::string Content;
  std::vector<ToolCall> ToolCalls;
  std::string ToolCallID;  // on a "tool" message: the call it answers
  std::string Name;        // on a "tool" message: the tool's name
};

struct ToolFunction {
  std::string Name;
  std::string Description;
  std::string Parameters;  // a JSON-schema object as text, embedded as JSON
};

struct ToolDef {
  std::string Type = "function";
  ToolFunction Function;
};

// The chat-completions forms. A ToolDef whose parameters are not valid JSON
// cannot be encoded (nlohmann's parse_error); empty parameters encode as null.
void to_json(Json& j, const ToolCall& c);
void to_json(Json& j, const ChatMessage& m);
void to_json(Json& j, const ToolDef& d);

// The local server's message list: tool-call arguments travel as JSON values
// ({} when the text is empty or not JSON).
Json toOllamaMessages(const std::vector<ChatMessage>& messages);
// Tool calls of a local reply (a JSON array): ids "ollama-<n>" where the
// server gave none, arguments as JSON text.
Result<std::vector<ToolCall>> fromOllamaToolCalls(const Json& calls);

// The assistant message of a chat-completions reply, content trimmed.
Result<ChatMessage> parseOpenAIMessage(std::string_view body);
// The assistant message of a local reply, content trimmed.
Result<ChatMessage> parseOllamaMessage(std::string_view body);
// done_reason on the local wire, else the first choice's finish_reason;
// empty when the body does not say.
std::string parseFinishReason(bool local, std::string_view body);

}  // namespace zz::llm
