// The web-view shell over WebKitGTK 4.1 and GTK 3.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <atomic>
#include <cstring>
#include <utility>

#include "base/pool.h"
#include "platform/webview.h"

namespace zz::platform {

namespace {

// Must stay the scheme part of kAppOrigin: Run registers the handler under this name, while it
// loads the page and checks request prefixes by kAppOrigin.
constexpr const char* kScheme = "zedizedu";
// The injected bridge script reaches for the same name under window.webkit.messageHandlers, so the
// two have to change together.
constexpr const char* kHandlerName = "zzbridge";

// Heap box that carries a std::function through GLib's untyped data pointer.
struct MainTask {
  std::function<void()> fn;
};

// G_SOURCE_REMOVE makes the source fire once. GLib then calls freeMainTask, so the box must not be
// deleted here.
gboolean runMainTask(gpointer data) {
  auto* t = static_cast<MainTask*>(data);
  t->fn();
  return G_SOURCE_REMOVE;
}

// Runs as the source's destroy notify, so a task whose source is dropped before it ran is freed as
// well.
void freeMainTask(gpointer data) { delete static_cast<MainTask*>(data); }

// Implements the shell around one GTK main loop. Run sets opts_ and connects the static callbacks,
// which get the shell back through their gpointer argument. The window, the view and the two plain
// flags belong to the main thread; the methods that other threads may call queue their work with
// RunOnMainThread or read an atomic.
class GtkShell : public WebViewShell {
 public:
  Result<> Run(const WindowOptions& options) override;
  void Quit() override;
  void* NativeWindow() const override { return window_; }
  void Emit(std::string name, Json args) override;
  // The window is tested when the queued task runs, not when it is queued, because Run may have
  // created or destroyed it in between.
  void Fullscreen() override {
    RunOnMainThread([this] {
      if (window_) gtk_window_fullscreen(GTK_WINDOW(window_));
    });
  }
  void Unfullscreen() override {
    RunOnMainThread([this] {
      if (window_) gtk_window_unfullscreen(GTK_WINDOW(window_));
    });
  }
  // Reports the state last announced by a window-state event, so it changes only some time after
  // Fullscreen or Unfullscreen was called.
  bool IsFullscreen() const override { return fullscreen_.load(); }

 private:
  static void onSchemeRequest(WebKitURISchemeRequest* request, gpointer self);
  static gboolean onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer self);
  static gboolean onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                 gpointer self);
  static gboolean onDelete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onMap(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean onWindowState(GtkWidget*, GdkEventWindowState* ev, gpointer self);
  void beginClose();

  // Borrowed from the caller of Run, so it is good only while Run executes. Work that may outlast
  // Run copies what it needs out of it.
  const WindowOptions* opts_ = nullptr;
  // Main-thread state.
  GtkWidget* window_ = nullptr;
  WebKitWebView* view_ = nullptr;
  // Set by the first map event, so that onStartup is started once even if the window is mapped
  // again.
  bool mapped_ = false;
  // Set once closing begins. It keeps shut-down from starting twice and makes Emit's queued
  // scripts do nothing.
  bool closing_ = false;
  // Cross-thread state.
  std::atomic<bool> fullscreen_{false};
  std::atomic<bool> running_{false};
  // Replaced by a cancellable context in Run. It is cancelled only after the main loop has ended,
  // so onShutdown still works with a live one.
  Context ctx_ = Context::Background();
  CancelFunc cancel_;
};

std::string jsonText(const Json& j) { return DumpJson(j); }

// Translates WebKit's request into an AssetRequest and the handler's answer back into a stream
// response. The body comes from one of three places: a file read as a stream, bytes the handler
// only lends, or text that has to be copied.
void GtkShell::onSchemeRequest(WebKitURISchemeRequest* request, gpointer selfp) {
  auto* self = static_cast<GtkShell*>(selfp);
  AssetRequest req;
  const char* method = webkit_uri_scheme_request_get_http_method(request);
  req.method = method ? method : "GET";
  const char* path = webkit_uri_scheme_request_get_path(request);
  req.path = path && *path ? path : "/";
  if (SoupMessageHeaders* h = webkit_uri_scheme_request_get_http_headers(request)) {
    soup_message_headers_foreach(
        h, [](const char* name, const char* value, gpointer out) { static_cast<AssetHeaders*>(out)->Set(name, value); },
        &req.headers);
  }
  // One origin only: another host under the scheme is a different origin.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  const std::string prefix = std::string(kAppOrigin) + "/";
  AssetResponse resp = (uri && std::strncmp(uri, prefix.c_str(), prefix.size()) == 0)
                           ? self->opts_->assets(req)
                           : ErrorResponse(404, "404 page not found");

  const std::string_view body = resp.Body();
  GInputStream* stream = nullptr;
  gint64 length = static_cast<gint64>(body.size());
  if (!resp.file.empty()) {
    // WebKit reads the stream asynchronously, off the main thread.
    GFile* file = g_file_new_for_path(resp.file.c_str());
    GError* err = nullptr;
    stream = G_INPUT_STREAM(g_file_read(file, nullptr, &err));
    g_object_unref(file);
    // Whatever kept the file from opening, the request fails as not found and carries the original
    // message. The request takes its own copy of the error, so both are freed here.
    if (!stream) {
      GError* failed = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, err ? err->message : "cannot read");
      if (err) g_error_free(err);
      webkit_uri_scheme_request_finish_error(request, failed);
      g_error_free(failed);
      return;
    }
    // A length of -1 means unknown: WebKit reads until the stream ends, as the file's size was
    // never determined.
    length = -1;
  } else if (resp.data.data()) {
    // No copy and no free function: the stream points straight at the handler's bytes, which must
    // stay valid until WebKit has finished reading, well after this function returns.
    stream = g_memory_input_stream_new_from_data(resp.data.data(), static_cast<gssize>(resp.data.size()), nullptr);
  } else {
    // g_bytes_new copies, because resp and the text it owns are gone when this function returns,
    // while the stream is read later.
    GBytes* bytes = g_bytes_new(body.data(), body.size());
    stream = g_memory_input_stream_new_from_bytes(bytes);
    g_bytes_unref(bytes);
  }
  WebKitURISchemeResponse* r = webkit_uri_scheme_response_new(stream, length);
  webkit_uri_scheme_response_set_status(r, static_cast<guint>(resp.status), nullptr);
  if (!resp.contentType.empty()) webkit_uri_scheme_response_set_content_type(r, resp.contentType.c_str());
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  for (const auto& [k, v] : resp.headers.All()) soup_message_headers_replace(headers, k.c_str(), v.c_str());
  // Set after the handler's own headers, so contentType wins over a Content-Type among them.
  if (!resp.contentType.empty()) soup_message_headers_replace(headers, "Content-Type", resp.contentType.c_str());
  webkit_uri_scheme_response_set_http_headers(r, headers);  // takes ownership
  webkit_uri_scheme_request_finish_with_response(request, r);
  g_object_unref(r);
  g_object_unref(stream);
}

namespace {

// Owns a reference on the page's pending reply and on its script context
// until the reply is answered on the main thread. Move-only: exactly one
// owner answers, and the last one lets go of both references.
class ScriptReply {
 public:
  // The signal only lends its reply and context, so both are referenced here to survive until an
  // answer comes, possibly much later.
  ScriptReply(WebKitScriptMessageReply* reply, JSCContext* ctx)
      : reply_(webkit_script_message_reply_ref(reply)), ctx_(JSC_CONTEXT(g_object_ref(ctx))) {}
  // Leaves the source with two null pointers, so its destructor releases nothing and each
  // reference is dropped once.
  ScriptReply(ScriptReply&& o) noexcept
      : reply_(std::exchange(o.reply_, nullptr)), ctx_(std::exchange(o.ctx_, nullptr)) {}
  ScriptReply& operator=(ScriptReply&&) = delete;
  ScriptReply(const ScriptReply&) = delete;
  ~ScriptReply() { release(reply_, ctx_); }

  // Answers on the main thread; the references go there with the answer.
  void operator()(std::string envelope) {
    // The exchange empties this object before the task is queued, so the destructor cannot release
    // references the task still needs. The raw pointers also keep the lambda copyable, which
    // std::function requires.
    RunOnMainThread(
        [reply = std::exchange(reply_, nullptr), ctx = std::exchange(ctx_, nullptr), envelope = std::move(envelope)] {
          // Null when this object was moved from or had already answered.
          if (!reply) return;
          JSCValue* v = jsc_value_new_string(ctx, envelope.c_str());
          webkit_script_message_reply_return_value(reply, v);
          g_object_unref(v);
          release(reply, ctx);
        });
  }

 private:
  static void release(WebKitScriptMessageReply* reply, JSCContext* ctx) {
    if (reply) webkit_script_message_reply_unref(reply);
    if (ctx) g_object_unref(ctx);
  }
  WebKitScriptMessageReply* reply_;
  JSCContext* ctx_;
};

}  // namespace

// Checks one message of the page and either hands it to onCall or refuses it on the spot. The
// checks go from cheap to specific: a string, its nesting, its JSON, the token, then the shape of
// the call. The token comes before the shape, so a caller without it learns nothing about the
// format from the refusal.
gboolean GtkShell::onMessage(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer selfp) {
  auto* self = static_cast<GtkShell*>(selfp);
  JSCContext* jsctx = jsc_value_get_context(value);
  // Borrowed pointers are enough here: a refusal is sent before the signal handler returns. The
  // accepted path needs ScriptReply instead.
  auto answer = [reply, jsctx](const std::string& envelope) {
    JSCValue* v = jsc_value_new_string(jsctx, envelope.c_str());
    webkit_script_message_reply_return_value(reply, v);
    g_object_unref(v);
  };
  // The bridge script throws the e of an envelope whose ok is false, so the page's promise rejects
  // with exactly this text.
  auto refuse = [&](const char* why) {
    answer(jsonText(Json{{"ok", false}, {"e", why}}));
    return TRUE;
  };
  if (!jsc_value_is_string(value)) return refuse("malformed bridge call");
  char* raw = jsc_value_to_string(value);
  // Nesting is measured on the raw text, so a message that is too deep never reaches the parser.
  // The empty Error only fills the variable; tooDeep is tested before parsed is looked at.
  const bool tooDeep = base::JsonNestingDepth(raw, kMaxCallNesting) > kMaxCallNesting;
  auto parsed = tooDeep ? Result<Json>(Error("")) : ParseJson(raw);
  g_free(raw);
  if (tooDeep) return refuse(kCallTooDeep.data());
  // Only the size error passes on its own message; other parse failures share the general text.
  if (!parsed && parsed.error().Is(base::ErrJsonTooLarge)) return refuse(parsed.error().Message().c_str());
  if (!parsed || !parsed->is_object()) return refuse("malformed bridge call");
  const Json& msg = *parsed;
  // Only the top frame was given the token; anything else is refused
  // without a word about why.
  if (!msg.contains("t") || !msg["t"].is_string() || msg["t"].get<std::string>() != self->opts_->bridgeToken) {
    return refuse("forbidden");
  }
  if (!msg.contains("o") || !msg["o"].is_string() || !msg.contains("m") || !msg["m"].is_string()) {
    return refuse("malformed bridge call");
  }
  // JSON.stringify leaves out an undefined value, so a page call without arguments arrives with no
  // "a" and gets an empty array. An "a" that is present but no array, null included, is refused.
  Json args = msg.contains("a") ? msg["a"] : Json::array();
  if (!args.is_array()) return refuse("malformed bridge call");

  // From here the reply may be settled later and from another thread. If the handler drops it,
  // CallReply answers with kDroppedCallEnvelope.
  self->opts_->onCall(msg["o"].get<std::string>(), msg["m"].get<std::string>(), std::move(args),
                      CallReply(ScriptReply(reply, jsctx)));
  return TRUE;
}

// Returning TRUE means the decision was made here; FALSE leaves it to WebKit's default handling.
gboolean GtkShell::onDecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                  gpointer selfp) {
  switch (type) {
    case WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION: {
      auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
      WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
      const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
      // A missing URI becomes the empty string, which navigationAllowed refuses.
      if (!navigationAllowed(uri ? uri : "")) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_RESPONSE: {
      // A document arriving for a subframe: the scheme handler could not tell
      // it was a frame load, so the frame rule is applied here.
      auto* self = static_cast<GtkShell*>(selfp);
      auto* resp = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // The top document is not subject to the frame rule, and without a rule every frame is
      // accepted.
      if (webkit_response_policy_decision_is_main_frame_main_resource(resp) || !self->opts_->frameAllowed) {
        return FALSE;
      }
      const char* uri = webkit_uri_request_get_uri(webkit_response_policy_decision_get_request(resp));
      const std::string prefix = std::string(kAppOrigin) + "/";
      if (!uri || std::strncmp(uri, prefix.c_str(), prefix.size()) != 0) return FALSE;
      AssetRequest req;
      req.path = uri + prefix.size() - 1;
      req.path = req.path.substr(0, req.path.find_first_of("?#"));
      req.headers.Set("Sec-Fetch-Dest", "iframe");
      if (!self->opts_->frameAllowed(req)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
      return FALSE;
    }
    case WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION: webkit_policy_decision_ignore(decision); return TRUE;
    default: return FALSE;
  }
}

// The one way to close, shared by the close button, Quit and the signals; main thread only. The
// window vanishes at once, onShutdown runs on another thread, and only then is the main loop told
// to stop, which lets Run go on to its clean-up.
void GtkShell::beginClose() {
  if (closing_) return;
  closing_ = true;
  gtk_widget_hide(window_);
  // Shut-down may take seconds (stopping services); the main loop keeps
  // running meanwhile so pending replies and dialogs still settle.
  spawn([fn = opts_->onShutdown, ctx = ctx_] {
    if (fn) fn(ctx);
    // Queued even when there is no onShutdown, since nothing else ends the loop. It goes through
    // the main thread because gtk_main_quit acts on the loop running there.
    RunOnMainThread([] { gtk_main_quit(); });
  });
}

gboolean GtkShell::onDelete(GtkWidget*, GdkEvent*, gpointer selfp) {
  static_cast<GtkShell*>(selfp)->beginClose();
  return TRUE;  // the window is destroyed once shut-down has returned
}

gboolean GtkShell::onMap(GtkWidget*, GdkEvent*, gpointer selfp) {
  auto* self = static_cast<GtkShell*>(selfp);
  if (self->mapped_) return FALSE;
  self->mapped_ = true;
  // Copies: start-up may still run when a quickly closed window's Run returns.
  if (self->opts_->onStartup) {
    spawn([fn = self->opts_->onStartup, ctx = self->ctx_] { fn(ctx); });
  }
  return FALSE;
}

// Comes for any change of window state, such as focus or maximizing, so the full-screen bit is
// picked out of the whole new state.
gboolean GtkShell::onWindowState(GtkWidget*, GdkEventWindowState* ev, gpointer selfp) {
  static_cast<GtkShell*>(selfp)->fullscreen_.store((ev->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0);
  return FALSE;
}

// Sets everything up before the loop starts: opts_ first, since the callbacks read it, then the
// scheme and the scripts before the page is loaded, and the window's signals before it is shown.
Result<> GtkShell::Run(const WindowOptions& options) {
  // The exchange tests and sets in one step, so of two simultaneous calls only one gets through.
  if (running_.exchange(true)) return Error("the window is already running");
  if (!gtk_init_check(nullptr, nullptr)) return Error("cannot open the display");
  opts_ = &options;
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;

  WebKitWebsiteDataManager* data = webkit_website_data_manager_new(
      "base-data-directory", options.dataDir.c_str(), "base-cache-directory", options.cacheDir.c_str(), nullptr);
  WebKitWebContext* webctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(webctx, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  webkit_web_context_register_uri_scheme(webctx, kScheme, &GtkShell::onSchemeRequest, this, nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(webctx);
  // Treated as secure, the scheme is not taken for mixed content; CORS-enabled, it can be the
  // target of CORS requests.
  webkit_security_manager_register_uri_scheme_as_secure(sec, kScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, kScheme);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(ucm, kHandlerName, nullptr);
  // The part after the double colon is the signal's detail, which limits onMessage to messages
  // sent to this handler.
  g_signal_connect(ucm, (std::string("script-message-with-reply-received::") + kHandlerName).c_str(),
                   G_CALLBACK(&GtkShell::onMessage), this);
  const std::string allowed = std::string(kAppOrigin) + "/*";
  const char* allowList[] = {allowed.c_str(), nullptr};
  std::string script = NativeBridgeScript(options.bridgeToken, options.bound);
  // Injection at document start puts the bridge in place before the page's first script. The
  // top-frame setting and the allow list keep the token out of subframes and of documents from
  // other origins.
  WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allowList, nullptr);
  webkit_user_content_manager_add_script(ucm, us);
  webkit_user_script_unref(us);
  if (!options.extraScript.empty()) {
    WebKitUserScript* extra = webkit_user_script_new(options.extraScript.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                     WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, allowList, nullptr);
    webkit_user_content_manager_add_script(ucm, extra);
    webkit_user_script_unref(extra);
  }

  view_ =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webctx, "user-content-manager", ucm, nullptr));
  g_object_unref(ucm);
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The UI is text, panels and SVG: painted by the CPU it shows its first
  // frame about a second sooner and the web process holds about 120 MB less
  // than with a GL compositor (which falls back to a software GL where there
  // is no GPU driver). WebGL and the back-forward cache serve nothing here.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // GTK ignores an alpha of 1/255 on this background; it is drawn opaque.
  GdkRGBA bg{options.background.r / 255.0, options.background.g / 255.0, options.background.b / 255.0, 1.0};
  webkit_web_view_set_background_color(view_, &bg);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&GtkShell::onDecidePolicy), this);
  // Dropped files would navigate the view to them: refuse drops.
  gtk_drag_dest_unset(GTK_WIDGET(view_));

  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(window_), options.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), options.width, options.height);
  GdkGeometry hints{};
  hints.min_width = options.minWidth;
  hints.min_height = options.minHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window_), nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (!options.icon.empty()) {
    GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
    // An icon that does not decode is skipped and the window opens without it. The pixbuf belongs
    // to the loader and the window takes its own reference, so releasing the loader is enough.
    if (gdk_pixbuf_loader_write(loader, options.icon.data(), options.icon.size(), nullptr) &&
        gdk_pixbuf_loader_close(loader, nullptr)) {
      if (GdkPixbuf* pb = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(GTK_WINDOW(window_), pb);
    }
    g_object_unref(loader);
  }
  GdkRGBA winBg = bg;
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_widget_override_background_color(window_, GTK_STATE_FLAG_NORMAL, &winBg);
  G_GNUC_END_IGNORE_DEPRECATIONS
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));
  // Connected before gtk_widget_show_all, or the first map event, which triggers onStartup, could
  // be missed.
  g_signal_connect(window_, "delete-event", G_CALLBACK(&GtkShell::onDelete), this);
  g_signal_connect(window_, "map-event", G_CALLBACK(&GtkShell::onMap), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&GtkShell::onWindowState), this);

  // A session ending (SIGTERM) or ^C closes the window the way the user would.
  auto onSignal = +[](gpointer self) -> gboolean {
    // GLib calls this from the main loop rather than inside the signal handler, so GTK may be used
    // here.
    static_cast<GtkShell*>(self)->beginClose();
    // Keeping the source means a second signal during shut-down is caught and ignored by closing_,
    // and the ids stay valid for g_source_remove after the loop.
    return G_SOURCE_CONTINUE;
  };
  const guint termSource = g_unix_signal_add(SIGTERM, onSignal, this);
  const guint intSource = g_unix_signal_add(SIGINT, onSignal, this);

  webkit_web_view_load_uri(view_, (std::string(kAppOrigin) + "/").c_str());
  gtk_widget_show_all(window_);
  gtk_main();
  g_source_remove(termSource);
  g_source_remove(intSource);

  // Destroying the window also takes down the view inside it. Both pointers are cleared so that a
  // task run later finds null instead of a dead widget.
  gtk_widget_destroy(window_);
  window_ = nullptr;
  view_ = nullptr;
  g_object_unref(webctx);
  cancel_();
  running_.store(false);
  return {};
}

// Queued, so it works from any thread. It has no effect if no window exists when the task runs.
void GtkShell::Quit() {
  RunOnMainThread([this] {
    if (window_) beginClose();
  });
}

void GtkShell::Emit(std::string name, Json args) {
  // The page expects an array of payload values, so a single value is wrapped: Emit("saved", 5)
  // evaluates dispatch("saved",[5]).
  if (!args.is_array()) args = Json::array({std::move(args)});
  std::string js =
      "window.__zzNative&&window.__zzNative.dispatch(" + DumpJson(Json(name)) + "," + DumpJson(args) + ");";
  // The script text is finished on the calling thread, so only a string crosses to the main
  // thread.
  RunOnMainThread([this, js = std::move(js)] {
    // Checked when the task runs: the view may be gone by then, and a closing window gets no more
    // events.
    if (!view_ || closing_) return;
    webkit_web_view_evaluate_javascript(view_, js.c_str(), static_cast<gssize>(js.size()), nullptr, nullptr, nullptr,
                                        nullptr, nullptr);
  });
}

}  // namespace

// GLib lets any thread add a source. G_PRIORITY_DEFAULT ranks above the usual idle priority, so
// redrawing cannot hold these tasks back.
void RunOnMainThread(std::function<void()> fn) {
  // Always queued, never run in place: before the loop runs, invoking on the
  // default context would run fn on the calling thread.
  g_idle_add_full(G_PRIORITY_DEFAULT, &runMainTask, new MainTask{std::move(fn)}, &freeMainTask);
}

std::unique_ptr<WebViewShell> NewWebViewShell() { return std::make_unique<GtkShell>(); }

}  // namespace zz::platform
