#include "internal/app/app.h"

#include "internal/app/shell/feature.h"
#include "internal/bridge/bridge.h"

namespace zz::app {

App::App(std::shared_ptr<Host> host, Replacements replacements)
    : host_(std::move(host)), control_(*host_), replacements_(std::move(replacements)) {
  build();
}

App::~App() {
  // Jobs and queue passes reach into the features: none may outlive them,
  // even when the window never ran its shut-down hook.
  control_.stopScheduler();
  features_.clear();
}

std::unique_ptr<App> NewApp(AppPlatform p, AppTimings t) {
  return std::make_unique<App>(std::make_shared<Host>(std::move(p), std::move(t)));
}

void App::bind(bridge::Bridge& bridge, platform::WindowControl& window) {
  bridge::Registry& app = bridge.Add("App");
  bridge::Registry& google = bridge.Add("GoogleAPI");
  for (const auto& f : features_) f->Bind(app, google);
  shell_->BindRuntime(bridge.Add("runtime"), window);
  bridge.SetContext([host = host_] { return host->backgroundContext(); });
}

void App::startup(const Context& ctx) {
  control_.begin(ctx);
  for (Feature* f : startOrder_) f->Start(ctx);
}

void App::shutdown(const Context& ctx) {
  control_.cancelBackground();
  control_.waitForPollers();
  for (Feature* f : stopOrder_) f->Stop(ctx);
}

}  // namespace zz::app
