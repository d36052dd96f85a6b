#pragma once
// The web-view shell: one application window showing the embedded UI, the
// calls of the page's bridge, events to the page, full-screen control and
// quitting. Implemented over WebKitGTK 4.1 and GTK 3 (webview_gtk.cpp).

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "platform/asset.h"

namespace zz::platform {

// Events to the page. Emit may be called from any thread and never blocks.
class EventSink {
 public:
  virtual ~EventSink() = default;
  // `args` is the JSON array of the event's payload values.
  virtual void Emit(std::string name, Json args) = 0;
};

// Full-screen state of the window; callable from any thread.
class WindowControl {
 public:
  virtual ~WindowControl() = default;
  virtual void Fullscreen() = 0;
  virtual void Unfullscreen() = 0;
  virtual bool IsFullscreen() const = 0;
};

// The envelope a call's page promise settles with when its reply was dropped
// without an answer.
inline constexpr std::string_view kDroppedCallEnvelope = R"({"ok":false,"e":"the call ended without an answer"})";

// The answer to one call of the page: settles it exactly once with the reply
// envelope's JSON text ({"ok":true,"r":…} or {"ok":false,"e":"…"}), from any
// thread. Move-only; a reply destroyed unanswered settles with
// kDroppedCallEnvelope, so the page's promise never stays pending.
class CallReply {
 public:
  CallReply() = default;
  // Wraps the function that delivers the envelope (it may be move-only).
  template <class F, class = std::enable_if_t<std::is_invocable_v<F&, std::string> &&
                                              !std::is_same_v<std::decay_t<F>, CallReply>>>
  CallReply(F deliver) : sink_(std::make_unique<Deliver<std::decay_t<F>>>(std::move(deliver))) {}
  CallReply(CallReply&&) noexcept = default;
  CallReply& operator=(CallReply&& other) noexcept;
  CallReply(const CallReply&) = delete;
  CallReply& operator=(const CallReply&) = delete;
  ~CallReply();

  // Settles the call; later calls do nothing.
  void operator()(std::string envelope);
  // False once settled (or when it never held a call).
  explicit operator bool() const { return sink_ != nullptr; }

 private:
  struct Sink {
    virtual ~Sink() = default;
    virtual void deliver(std::string envelope) = 0;
  };
  template <class F>
  struct Deliver final : Sink {
    explicit Deliver(F f) : fn(std::move(f)) {}
    void deliver(std::string envelope) override { fn(std::move(envelope)); }
    F fn;
  };
  std::unique_ptr<Sink> sink_;
};
// One call from the page: bound object, operation, JSON array of arguments.
// Runs on the GTK main thread and must not block it.
using CallHandler = std::function<void(std::string object, std::string method, Json args, CallReply reply)>;

struct Rgba {
  std::uint8_t r = 255, g = 255, b = 255, a = 255;
};

struct WindowOptions {
  std::string title;
  int width = 1024, height = 768;
  int minWidth = 0, minHeight = 0;
  Rgba background;
  std::span<const unsigned char> icon;  // PNG bytes
  AssetHandler assets;                  // serves the app's origin
  // Whether a request may be answered; asked again for every document loaded
  // into a subframe (with Sec-Fetch-Dest "iframe"), because the web view
  // sends no fetch metadata to custom schemes. Empty: everything may.
  std::function<bool(const AssetRequest&)> frameAllowed;
  // Where the page's local storage and caches persist between runs.
  std::filesystem::path dataDir;
  std::filesystem::path cacheDir;
  // The per-launch secret that every call of the page must carry; it is
  // injected into the top frame only.
  std::string bridgeToken;
  // The operation names of each bound object, in binding order.
  std::vector<std::pair<std::string, std::vector<std::string>>> bound;
  CallHandler onCall;
  // Runs off the main thread once the window is shown.
  std::function<void(const Context&)> onStartup;
  // Runs off the main thread once the user closed the window; Run returns
  // after it.
  std::function<void(const Context&)> onShutdown;
  // Extra script injected into the top frame after the bridge (tests only).
  std::string extraScript;
};

class WebViewShell : public EventSink, public WindowControl {
 public:
  // Opens the window and runs the GTK main loop on the calling thread until
  // the window closed and onShutdown returned.
  virtual Result<> Run(const WindowOptions& options) = 0;
  // Closes the window as if the user did.
  virtual void Quit() = 0;
  // The GtkWindow* of the open window (nullptr before Run); main thread only.
  virtual void* NativeWindow() const = 0;
};

std::unique_ptr<WebViewShell> NewWebViewShell();

// The origin the window serves the UI from ("zedizedu://app").
inline constexpr std::string_view kAppOrigin = "zedizedu://app";

// The script injected into the top frame that gives the page its native
// transport: `window.__zzNative` with call(object, method, args) → Promise,
// the bound names and the event entry point. Exposed for tests.
std::string NativeBridgeScript(const std::string& token,
                               const std::vector<std::pair<std::string, std::vector<std::string>>>& bound);

// True when the window may navigate to the URI: the app's origin, or an empty
// document of a frame. Everything else (outside pages, file:// of a dropped
// file) is refused.
bool navigationAllowed(std::string_view uri);

// Runs fn on the GTK main thread without waiting (from any thread).
void RunOnMainThread(std::function<void()> fn);

}  // namespace zz::platform
