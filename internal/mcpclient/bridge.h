#pragma once
// The bridge from MCP servers to the assistant and to recipes. Each cached
// tool of a server becomes a tool of the registry, named after the server's
// slug, with its description and schema bounded and its results capped;
// a recipe's action calls one tool with arguments filled from the recipe's
// variables, behind a guard that keeps sensitive data away from servers.
// Everything a server wrote is untrusted and bounded here before a model
// sees it.

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/aitools/tool.h"
#include "internal/mcpclient/client.h"
#include "internal/mcpclient/config.h"

namespace zz::mcpclient {

// The longest function name model providers accept.
inline constexpr std::size_t kMaxModelToolName = 64;

using Variables = std::map<std::string, std::string, std::less<>>;

// "mcp__<slug>__<tool>": the slug normalised, the tool name trimmed and 1 to
// 64 ASCII letters, digits, "-" or "_". Errors wrap ErrInvalidServerConfig.
Result<std::string> NamespacedToolName(std::string_view slug, std::string_view toolName);
// The name offered to the model: the namespaced name, or, when longer than
// 64 characters, its first 55 and "_" with 8 hexadecimal digits of its
// SHA-256, so that names stay distinct and the slug stays readable.
std::string modelToolName(std::string_view namespaced);

// One line (runs of control characters and blanks become one blank), at
// most 512 code points with a final "…".
std::string SanitizeDescription(std::string_view text);
// A JSON object schema of at most 16,384 bytes whose "type" is "object",
// else the empty object schema.
std::string sanitizeInputSchema(std::string_view raw);
// Every block kept, each text cut to 16,384 code points with a final "…".
CallToolResult capToolResult(const CallToolResult& result);

// The executor of one server tool: arguments empty or null call with {};
// the result is the capped CallToolResult as JSON, isError included.
std::function<Result<std::string>(const Context&, std::string_view)> makeAIToolExecutor(
    std::shared_ptr<ToolCaller> caller, std::string toolName);

// Registers a tool per descriptor that can be named (others are skipped);
// read-only only when the server marks it so and the configuration lets
// read-only tools run unprompted. Fails only when nothing can be registered.
Result<> RegisterServerTools(aitools::Registry* registry, const std::vector<ToolDescriptor>& tools,
                             std::shared_ptr<ToolCaller> caller, const ServerConfig& cfg);

// ErrSensitiveDataEgress for an encrypted source, health data (the
// sensitivity, a "health." trigger or the variable "sensitivity").
Result<> checkDataEgressGuard(std::string_view sensitivity, bool encrypted, std::string_view triggerKind,
                              const Variables& variables);

// One recipe action: the data guard, the one-hop guard, the tool name, then
// the call with the template's placeholders filled. The result is not
// capped.
Result<CallToolResult> ExecuteTemplatedToolCall(const Context& ctx, ToolCaller* caller, std::string_view toolName,
                                                const Json& templateArgs, const Variables& variables,
                                                std::string_view sensitivity, bool encrypted,
                                                std::string_view triggerKind, std::string_view originRecipeID);

// Placeholders {{ name }} replaced by the variable's value (or nothing);
// inserted text is not scanned again, keys are never filled, numbers and
// flags pass unchanged.
std::string interpolateString(std::string_view text, const Variables& variables);
Json interpolateValue(const Json& value, const Variables& variables);
Json interpolateMap(const Json& map, const Variables& variables);

// A client's tool calls inside a session: the first call opens it
// (initialize, then the initialized notification), and a call that finds
// its session ended (status 404 while it had one) opens a new one and is
// sent once more. Safe to share between threads.
class SessionToolCaller final : public ToolCaller {
 public:
  explicit SessionToolCaller(std::shared_ptr<Client> client);
  Result<CallToolResult> CallTool(const Context& ctx, const std::string& name, const Json& arguments) override;

 private:
  // Opens a session unless one newer than `seen` is open; returns the
  // generation of the open session.
  Result<std::uint64_t> openSession(const Context& ctx, std::uint64_t seen);

  const std::shared_ptr<Client> client_;
  // Guards generation_; held while a session opens, so concurrent first
  // calls open one session. Leaf lock.
  std::mutex mu_;
  std::uint64_t generation_ = 0;  // 0: no session opened yet
};

}  // namespace zz::mcpclient
