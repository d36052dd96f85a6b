#pragma once
// The tool-calling loop's records and limits: the executor that runs the
// model's calls, the per-call record handed back to the caller, and the
// helpers that cut, frame and recognise calls.

#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/aitools/tool.h"
#include "internal/llm/wire.h"

namespace zz::llm {

// Runs the model's tool calls. Chat turns wrap the tool registry in one
// that asks the user before any tool that is not read-only.
class ToolExecutor {
 public:
  virtual ~ToolExecutor() = default;
  virtual Result<std::string> Execute(const Context& ctx, std::string_view name, std::string_view args) = 0;
  virtual std::size_t Len() const = 0;
  // The tools in registration order.
  virtual std::vector<aitools::Tool> List() const = 0;
};

// One call of the turn as the caller sees it.
struct ToolCallEvent {
  std::string toolName;
  std::string args;    // as the model sent them
  std::string result;  // cut, without the frame; empty when the call failed or was skipped
  std::string error;   // cut error text, or why the call was skipped
};
void to_json(Json& j, const ToolCallEvent& e);

// The outcome of a turn: the final reply or the error that ended it, and the
// events gathered either way.
struct ToolTurn {
  Result<std::string> reply;
  std::vector<ToolCallEvent> events;
};

inline constexpr int kMaxToolIterations = 8;
inline constexpr std::size_t kMaxCallsPerReply = 10;
inline constexpr int kMaxChangingCalls = 5;
inline constexpr std::size_t kHistoryLimitBytes = 204800;
inline constexpr std::size_t kToolResultLimitBytes = 24576;

// Names of the executor's tools that are not read-only, taken once per turn,
// and how many calls to them the turn has seen.
struct DestructiveCallBudget {
  std::set<std::string, std::less<>> destructive;
  int used = 0;
};
DestructiveCallBudget newDestructiveCallBudget(const ToolExecutor& executor);

std::vector<ToolDef> toolDefsFromRegistry(const ToolExecutor& executor);

// Calls the model wrote as text (in a fenced block or bare) for the offered
// tools, ids "fallback-<n>".
std::vector<ToolCall> parseFallbackToolCalls(std::string_view text, const std::set<std::string, std::less<>>& offered);

// Runs (or skips) one call; the event and the "tool" message for the model.
std::pair<ToolCallEvent, ChatMessage> runToolCall(const Context& ctx, ToolExecutor& executor, std::size_t position,
                                                  bool historyFull, const ToolCall& call);

// At most limit bytes of text, a character torn by the cut dropped, with
// "...[truncated N bytes]" when anything was left out.
std::string truncateToolResult(std::string_view text, std::size_t limit);

// Frames a tool's output as untrusted material for the model.
std::string wrapToolResult(std::string_view toolName, std::string_view args, std::string_view body, bool failed);

}  // namespace zz::llm
