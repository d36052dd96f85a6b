// Bound operations of the code runner and the consent gate.
#include "internal/app_state.h"
#include "internal/bind.h"

namespace zz::app {

Result<std::string> App::runCode(std::string language, std::string code) {
  return s_->codeRunner->RunCode(windowContext(), language, code);
}

void bindRunCode(Registry& r, App& app) {
  r.bindFn<Result<std::string>, std::string, std::string>(
      "RunCode", [&app](std::string language, std::string code) { return app.runCode(std::move(language), std::move(code)); });
}

void bindToolConfirm(Registry& r, App& app) { r.with(app).bind("AIRespondToolConfirm", &App::AIRespondToolConfirm); }

}  // namespace zz::app
