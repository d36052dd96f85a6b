/*
 * Exposes RunCode to the UI and passes each call, with the window's context, to a runner that
 * holds the consent callback and a platform process runner.
 */
#include "internal/app/runcode/feature.h"

#include "internal/bridge/bridge.h"

namespace zz::app {

RunCodeFeature::RunCodeFeature(Host& host, runcode::ConfirmFunc confirm)
    : host_(host), runner_(std::move(confirm), platform::NewProcessRunner()) {}

void RunCodeFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(*this).bind("RunCode", &RunCodeFeature::RunCode);
}

Result<std::string> RunCodeFeature::RunCode(std::string language, std::string code) {
  return runner_.RunCode(host_.windowContext(), language, code);
}

}  // namespace zz::app
