/*
 * Binds the save dialog to the app table and the window's operations to a separate runtime table.
 * Dialogs and URLs go through Host, while full screen goes straight to the WindowControl.
 */
#include "internal/app/shell/feature.h"

#include "internal/bridge/bridge.h"

namespace zz::app {

void ShellFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(*this).bind("SaveAsDialog", &ShellFeature::SaveAsDialog);
}

Result<std::string> ShellFeature::SaveAsDialog(std::string defaultFilename) {
  platform::SaveDialogOptions o;
  o.title = "Save Note As";
  o.defaultFilename = std::move(defaultFilename);
  o.filters = {{"Markdown Files (*.md)", "*.md"}};
  return host_.saveFileDialog(o);
}

void ShellFeature::BindRuntime(bridge::Registry& r, platform::WindowControl& window) {
  // These lambdas hold `window` by reference, so it must outlive the registry that calls them.
  r.bindFn<void>("WindowFullscreen", [&window] { window.Fullscreen(); });
  r.bindFn<void>("WindowUnfullscreen", [&window] { window.Unfullscreen(); });
  r.bindFn<bool>("WindowIsFullscreen", [&window] { return window.IsFullscreen(); });
  // The answer is fixed at compile time: an x86-64 build with NDEBUG reports production, linux and
  // amd64.
  r.bindFn<Json>("Environment", [] {
#ifdef NDEBUG
    const char* build = "production";
#else
    const char* build = "dev";
#endif
#if defined(__x86_64__)
    const char* arch = "amd64";
#elif defined(__aarch64__)
    const char* arch = "arm64";
#else
    const char* arch = "unknown";
#endif
    return Json{{"buildType", build}, {"platform", "linux"}, {"arch", arch}};
  });
  r.bindFn<void, std::string>("BrowserOpenURL", [this](std::string url) { host_.openBrowserURL(url); });
}

}  // namespace zz::app
