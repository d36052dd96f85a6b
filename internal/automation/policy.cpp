/*
 * Decides whether a tool call may run, then runs it. Execute makes its checks in a fixed order:
 * registry, lookup, executor, confirmation, and last the tool itself, so a user is not asked about
 * a call that could not run anyway. List and Len pass straight through to the registry and apply
 * no policy.
 */
#include "internal/automation/policy.h"

#include <fmt/format.h>

#include "base/text.h"

namespace zz::automation {

namespace {
// "<refusal text><rest>", recognisable as ErrToolCallDenied.
Error denied(std::string_view rest) {
  return Error(ErrToolCallDenied).WrapAs(fmt::format("{}{}", ErrToolCallDenied.text, rest));
}
}  // namespace

PolicyRegistry::PolicyRegistry(std::shared_ptr<const aitools::Registry> registry, std::shared_ptr<Confirmer> confirmer,
                               std::shared_ptr<applog::Logger> log)
    : registry_(std::move(registry)), confirmer_(std::move(confirmer)), log_(std::move(log)) {}

Result<std::string> PolicyRegistry::Execute(const Context& ctx, std::string_view name, std::string_view args) const {
  if (!registry_) return denied(": no tool registry available");
  std::optional<aitools::Tool> tool = registry_->Lookup(name);
  // A plain error and not a refusal: Is(ErrToolCallDenied) is false for an unknown name.
  if (!tool) return Errorf("unknown tool {}", Quote(name));
  if (!tool->Execute) return denied(fmt::format(": tool {} has no executor", Quote(name)));
  if (!tool->ReadOnly) {
    if (!confirmer_) {
      return denied(fmt::format(": {} is a destructive tool and no confirmation channel is available", Quote(name)));
    }
    Result<bool> approved = confirmer_->ConfirmToolCall(ctx, name, args);
    if (!approved) {
      const Error& err = approved.error();
      applog::Logger& log = log_ ? *log_ : applog::Process();
      log.Error("tool confirmation error (treated as denial)", "tool", name, "err", err);
      // A confirmer's error that already wraps ErrToolCallDenied goes back unchanged, its text
      // included; other errors are replaced below.
      if (err.Is(ErrToolCallDenied)) return err;
      // The confirmer's own text goes to the log only.
      return Error(ErrToolCallDenied)
          .WrapAs(
              fmt::format("confirmation failed for {} (treated as denial): {}", Quote(name), ErrToolCallDenied.text));
    }
    if (!*approved) return denied(fmt::format(": {}", Quote(name)));
  }
  return tool->Execute(ctx, args);
}

std::vector<aitools::Tool> PolicyRegistry::List() const {
  // Without a registry the list is empty, in step with the 0 that Len gives.
  if (!registry_) return {};
  return registry_->List();
}

std::size_t PolicyRegistry::Len() const { return registry_ ? registry_->Len() : 0; }

}  // namespace zz::automation
