#include "internal/app/run.h"

#include <time.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "base/fs.h"
#include "base/userdirs.h"
#include "internal/app/app.h"
#include "internal/app/csp.h"
#include "internal/applog/applog.h"
#include "internal/bridge/bridge.h"
#include "internal/randhex/randhex.h"
#include "internal/updater/updater.h"
#include "internal/workspaceapps/launcher.h"

namespace zz::app {

namespace {

// Milliseconds since the process was started (exec), from its start time in
// /proc; -1 when unreadable.
std::int64_t msSinceExec() {
  std::ifstream f("/proc/self/stat");
  std::string stat((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  const auto close = stat.rfind(')');
  if (close == std::string::npos) return -1;
  std::istringstream rest(stat.substr(close + 2));
  std::string field;
  // Field 22 (starttime); the text after ")" starts at field 3.
  for (int i = 3; i <= 22 && rest >> field; ++i) {
  }
  const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  timespec now{};
  clock_gettime(CLOCK_BOOTTIME, &now);
  const double nowMs = static_cast<double>(now.tv_sec) * 1000.0 + static_cast<double>(now.tv_nsec) / 1e6;
  return static_cast<std::int64_t>(nowMs - std::stod(field) * 1000.0 / ticks);
}

// A non-owning shared handle on an object that outlives its users.
template <class T>
std::shared_ptr<T> unowned(T& t) {
  return std::shared_ptr<T>(std::shared_ptr<T>(), &t);
}

#ifdef ZZ_TEST_HOOKS
// Test builds only: with ZEDIZEDU_TEST_PROBE naming a file, App gets a
// TestProbe operation that appends its text to the file and emits it back
// as the event "test-probe", and the page gets a script that calls it until
// the event arrives and reports what else the window must hold to (local
// storage kept, window.go's names against the bridge's (written here
// before the page loads), rejections, a forged token refused, the policy
// in force, no app page in a frame). The window smoke test reads the file.
constexpr const char* kProbeScript = R"JS(
(() => {
  let done = false;
  const start = () => {
    const app = window.go && window.go.internal && window.go.internal.App;
    if (!app || !app.TestProbe) { setTimeout(start, 50); return; }
    window.runtime.EventsOnMultiple('test-probe', (text) => {
      if (done || text !== 'call') return;
      done = true;
      app.TestProbe('event:' + text);
      // A call without the launch's token must be refused.
      window.webkit.messageHandlers.zzbridge
        .postMessage(JSON.stringify({ t: 'forged', o: 'App', m: 'TestProbe', a: ['forged'] }))
        .then((env) => { if (JSON.parse(env).e === 'forbidden') app.TestProbe('forged:refused'); });
    }, -1);
    // Local storage must survive a restart: report what the last run left.
    app.TestProbe('storage:' + (localStorage.getItem('zz-probe') || 'none'));
    localStorage.setItem('zz-probe', 'kept');
    for (const object of Object.keys(window.go.internal)) {
      app.TestProbe('window:' + object + '=' + Object.keys(window.go.internal[object]).join(','));
    }
    app.SaveAsDialog(1).catch((e) => app.TestProbe('reject:' + e));
    // Patched carriers must never see the token.
    const proto = Object.getPrototypeOf(window.webkit.messageHandlers.zzbridge);
    const realPost = proto.postMessage, realStringify = JSON.stringify;
    const seen = [];
    proto.postMessage = function (m) { seen.push(String(m)); return realPost.call(this, m); };
    JSON.stringify = (...v) => { const out = realStringify(...v); seen.push(String(out)); return out; };
    Object.prototype.toJSON = function () {
      delete Object.prototype.toJSON;
      seen.push(realStringify(this));
      return this;
    };
    app.TestProbe('patched').finally(() => {
      delete Object.prototype.toJSON;
      proto.postMessage = realPost;
      JSON.stringify = realStringify;
      app.TestProbe(seen.some((t) => /"t":"[0-9a-f]{32}"/.test(t)) ? 'token:seen' : 'token:hidden');
    });
    // Whether the policy headers reach the web view: an inline script runs
    // under the report-only policy and is blocked under the enforced one.
    const inline = document.createElement('script');
    inline.textContent = 'window.__zzInlineRan = true;';
    document.head.append(inline);
    app.TestProbe('inline:' + (window.__zzInlineRan ? 'ran' : 'blocked'));
    // The app's page may not be loaded into a frame.
    const frame = document.createElement('iframe');
    frame.src = '/index.html';
    document.body.append(frame);
    setTimeout(() => {
      let doc = null;
      try { doc = frame.contentDocument; } catch (e) { doc = null; }
      app.TestProbe(doc && doc.querySelector('#app') ? 'frame:loaded' : 'frame:refused');
      frame.remove();
    }, 1500);
    const tick = () => { if (!done) { app.TestProbe('call'); setTimeout(tick, 200); } };
    tick();
  };
  start();
})();
)JS";

struct Probe {
  Host& host;
  std::string file;
  std::mutex mu;  // guards appends to file; leaf lock
  Result<> TestProbe(std::string text) {
    {
      std::lock_guard lk(mu);
      std::ofstream(file, std::ios::app) << text << "\n";
    }
    host.emit("test-probe", text);
    return {};
  }
};
#endif

struct Process {
  std::unique_ptr<platform::WebViewShell> shell;
  std::unique_ptr<App> app;
  bridge::Bridge bridge;
#ifdef ZZ_TEST_HOOKS
  std::unique_ptr<Probe> probe;
#endif
};

// The window's objects stay alive to the end of the process: workers still
// finishing a call after the window closed may use them.
Process* gProcess = nullptr;

}  // namespace

int Run(platform::FileLookup files, std::span<const unsigned char> icon) {
  updater::WaitForPreviousInstance();
  // Only macOS has window translucency; read for parity, no effect here.
  (void)std::getenv("ZEDIZEDU_VIBRANCY");

  gProcess = new Process;
  Process& p = *gProcess;
  p.shell = platform::NewWebViewShell();
  AppPlatform ap{platform::NewGtkDialogs([shell = p.shell.get()] { return shell->NativeWindow(); }),
                 platform::NewSystemUrlOpener(), unowned<platform::EventSink>(*p.shell)};
  ap.quit = [shell = p.shell.get()] { shell->Quit(); };
  ap.apps = workspaceapps::NewSystemAppLauncher();
#ifdef ZZ_TEST_HOOKS
  // Test builds only: each ZEDIZEDU_TEST_PEER_<NAME>=URL[,CA] sends the
  // service NAME (lower case) to the loopback fake at URL (the screenshot
  // tool's --google sets the "google" one), and ZEDIZEDU_TEST_SYNCHUB_FAKE=PORT
  // with ZEDIZEDU_TEST_SYNCHUB_CA=FILE sends every sync hub connector to its
  // fake (the tool's --synchub); any other address is refused.
  // ZEDIZEDU_TEST_CLOUDKIT_BASE=URL names the "cloudkit" peer (the tool's
  // --cloudkit).
  auto peers = testPeersFromEnvironment(environ);
  if (peers) {
    if (const char* ck = std::getenv("ZEDIZEDU_TEST_CLOUDKIT_BASE"); ck && *ck) {
      if (auto ok = peers->add("cloudkit", ck); !ok) peers = ok.error();
    }
  }
  if (!peers) {
    applog::Error("refused the test peers", "err", peers.error());
    return 2;
  }
  ap.peers = std::move(*peers);
#endif
  p.app = NewApp(std::move(ap));
  p.app->bind(p.bridge, *p.shell);

  platform::WindowOptions o;
#ifdef ZZ_TEST_HOOKS
  if (const char* probeFile = std::getenv("ZEDIZEDU_TEST_PROBE"); probeFile && *probeFile) {
    p.probe.reset(new Probe{p.app->host(), probeFile, {}});
    // Binding happens before any call can arrive, so adding here is safe.
    p.bridge.Find("App")->with(*p.probe).bind("TestProbe", &Probe::TestProbe);
    // What the page's window.go must hold, to compare with what it reports.
    for (const auto& [object, names] : p.bridge.Bound()) {
      std::string line = "bound:" + object + "=";
      for (std::size_t i = 0; i < names.size(); ++i) line += (i ? "," : "") + names[i];
      (void)p.probe->TestProbe(line);
    }
    o.extraScript = kProbeScript;
    // ZEDIZEDU_TEST_SCRIPT names a page script used instead of the smoke
    // test's (the screenshot driver's); it reports through TestProbe too.
    if (const char* script = std::getenv("ZEDIZEDU_TEST_SCRIPT"); script && *script) {
      std::ifstream in(script);
      std::stringstream text;
      text << in.rdbuf();
      if (!in || text.str().empty()) {
        applog::Error("cannot read the test script", "path", std::string(script));
        return 1;
      }
      o.extraScript = text.str();
    }
  }
#endif
  if (auto ok = p.bridge.Check(); !ok) {
    applog::Error("invalid bound operations", "err", ok.error());
    return 1;
  }
  auto token = randhex::Generate(16);
  if (!token) {
    applog::Error("cannot create the bridge token", "err", token.error());
    return 1;
  }

  o.title = "Zarovarazuvu";
  o.width = 1280;
  o.height = 800;
  o.minWidth = 900;
  o.minHeight = 600;
  o.background = {247, 246, 243, 1};
  o.icon = icon;
  o.assets = cspMiddleware(p.app->assets(platform::NewFileServer(std::move(files))));
  o.frameAllowed = frameRequestAllowed;
  if (auto d = base::UserDataDir()) o.dataDir = *d / "zariva-zedizedu" / "webview";
  if (auto d = base::UserCacheDir()) o.cacheDir = *d / "zariva-zedizedu" / "webview";
  // The page's storage is the user's: private folders, like the settings.
  for (const auto& dir : {o.dataDir, o.cacheDir}) {
    if (dir.empty()) continue;
    if (auto made = base::EnsurePrivateDir(dir); !made)
      applog::Warn("cannot create the web view's folder", "path", dir, "err", made.error());
  }
  o.bridgeToken = *token;
  o.bound = p.bridge.Bound();
  o.onCall = [&p](std::string object, std::string method, Json args, platform::CallReply reply) {
    p.bridge.Dispatch(std::move(object), std::move(method), std::move(args), std::move(reply));
  };
  o.onStartup = [&p](const Context& ctx) {
    applog::Info("window mapped", "ms_since_exec", msSinceExec());
    p.app->startup(ctx);
    p.app->markReady();
    applog::Info("startup finished", "ms_since_exec", msSinceExec());
  };
  o.onShutdown = [&p](const Context& ctx) { p.app->shutdown(ctx); };

  if (auto r = p.shell->Run(o); !r) {
    applog::Error("window framework run failed", "err", r.error());
    return 1;
  }
  return 0;
}

}  // namespace zz::app
