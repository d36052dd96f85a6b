#pragma once
// The code runner family: RunCode, a note's code block run after the user
// approved it.

#include <string>

#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/automation/policy.h"
#include "internal/runcode/run_code.h"

namespace zz::app {

class RunCodeFeature final : public Feature {
 public:
  // `confirm` is the consent gate.
  RunCodeFeature(Host& host, runcode::ConfirmFunc confirm);
  // The same with the assistant's consent gate.
  RunCodeFeature(Host& host, automation::Confirmer& consent)
      : RunCodeFeature(host, [&consent](const Context& ctx, const std::string& tool, const std::string& args) {
          return consent.ConfirmToolCall(ctx, tool, args);
        }) {}

  void Bind(bridge::Registry& app, bridge::Registry& google) override;

  // Runs with the window's context: its end (shut-down) stops a run without
  // the time-out mark.
  Result<std::string> RunCode(std::string language, std::string code);

 private:
  Host& host_;
  runcode::CodeRunner runner_;
};

}  // namespace zz::app
