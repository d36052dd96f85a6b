#pragma once
// A chat turn's policy registry as the executor of the model's tool loop:
// read-only tools run at once, any other only after the turn's confirmer
// said yes, and a refusal reaches the model as the call's error.

#include "internal/automation/policy.h"
#include "internal/llm/tools.h"

namespace zz::app {

class PolicyToolExecutor final : public llm::ToolExecutor {
 public:
  // The registry must outlive the executor (both live for one turn).
  explicit PolicyToolExecutor(const automation::PolicyRegistry& policy) : policy_(policy) {}

  Result<std::string> Execute(const Context& ctx, std::string_view name, std::string_view args) override {
    return policy_.Execute(ctx, name, args);
  }
  std::size_t Len() const override { return policy_.Len(); }
  std::vector<aitools::Tool> List() const override { return policy_.List(); }

 private:
  const automation::PolicyRegistry& policy_;
};

}  // namespace zz::app
