#pragma once
// The executor through which the model's tool-calling loop runs tools: it
// looks a tool up in a registry, runs read-only tools at once and any other
// tool only after a Confirmer has said yes. Every refusal carries
// ErrToolCallDenied, so callers can tell a refusal from a tool's failure.

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/aitools/tool.h"
#include "internal/applog/applog.h"

namespace zz::automation {

inline constexpr Sentinel ErrToolCallDenied{"tool call denied by the user"};

class Confirmer {
 public:
  virtual ~Confirmer() = default;
  // Yes or no for one call of the named tool with these JSON arguments.
  virtual Result<bool> ConfirmToolCall(const Context& ctx, std::string_view tool, std::string_view args) = 0;
};

// A plain function usable as a Confirmer.
class ConfirmerFunc final : public Confirmer {
 public:
  using Fn = std::function<Result<bool>(const Context&, std::string_view, std::string_view)>;
  explicit ConfirmerFunc(Fn fn) : fn_(std::move(fn)) {}
  Result<bool> ConfirmToolCall(const Context& ctx, std::string_view tool, std::string_view args) override {
    return fn_(ctx, tool, args);
  }

 private:
  Fn fn_;
};

// Holds nothing but its references; Execute may run from several tasks at
// once. Either reference may be empty.
class PolicyRegistry {
 public:
  // An empty logger means the process logger.
  PolicyRegistry(std::shared_ptr<const aitools::Registry> registry, std::shared_ptr<Confirmer> confirmer,
                 std::shared_ptr<applog::Logger> log = nullptr);

  // The tool's result text, a refusal wrapping ErrToolCallDenied, "unknown
  // tool %q", or the tool's own error unchanged.
  Result<std::string> Execute(const Context& ctx, std::string_view name, std::string_view args) const;
  std::vector<aitools::Tool> List() const;
  std::size_t Len() const;

 private:
  std::shared_ptr<const aitools::Registry> registry_;
  std::shared_ptr<Confirmer> confirmer_;
  std::shared_ptr<applog::Logger> log_;  // empty: the process logger
};

}  // namespace zz::automation
