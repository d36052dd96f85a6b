// The shell's own operations: the save dialog of App, and window.runtime.
#include "internal/bind.h"

namespace zz::app {

void bindAll(Bridge& bridge, App& app, GoogleAPI& google, platform::WindowControl& window) {
  Registry& appOps = bridge.Add("App");
  bindShell(appOps, app);
  bindFiles(appOps, app);
  bindVault(appOps, app);
  bindSearch(appOps, app);
  bindSettings(appOps, app);
  bindKeyBackup(appOps, app);
  bindAnalytics(appOps, app);
  bindUpdates(appOps, app);
  bindRunCode(appOps, app);
  bindToolConfirm(appOps, app);
  bindAppStandIns(appOps);

  Registry& googleOps = bridge.Add("GoogleAPI");
  (void)google;
  bindGoogleStandIns(googleOps);

  bindRuntime(bridge.Add("runtime"), app, window);
}

void bindShell(Registry& appOps, App& app) { appOps.with(app).bind("SaveAsDialog", &App::SaveAsDialog); }

// The lambdas hold window and app by reference, so both must outlive the registry.
void bindRuntime(Registry& r, App& app, platform::WindowControl& window) {
  r.bindFn<void>("WindowFullscreen", [&window] { window.Fullscreen(); });
  r.bindFn<void>("WindowUnfullscreen", [&window] { window.Unfullscreen(); });
  r.bindFn<bool>("WindowIsFullscreen", [&window] { return window.IsFullscreen(); });
  // The answer is settled when the program is built: NDEBUG picks the build type and the target
  // processor the arch, so an x86-64 build with NDEBUG reports production, linux and amd64.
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
  r.bindFn<void, std::string>("BrowserOpenURL", [&app](std::string url) { app.openBrowserURL(url); });
}

}  // namespace zz::app
