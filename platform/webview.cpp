#include "platform/webview.h"

namespace zz::platform {

CallReply& CallReply::operator=(CallReply&& other) noexcept {
  if (this != &other) {
    (*this)(std::string(kDroppedCallEnvelope));
    sink_ = std::move(other.sink_);
  }
  return *this;
}

CallReply::~CallReply() { (*this)(std::string(kDroppedCallEnvelope)); }

void CallReply::operator()(std::string envelope) {
  if (auto sink = std::move(sink_)) sink->deliver(std::move(envelope));
}

bool navigationAllowed(std::string_view uri) {
  const std::string origin = std::string(kAppOrigin) + "/";
  return uri.substr(0, origin.size()) == origin || uri == "about:blank" || uri == "about:srcdoc";
}

std::string NativeBridgeScript(const std::string& token,
                               const std::vector<std::pair<std::string, std::vector<std::string>>>& bound) {
  Json names = Json::object();
  for (const auto& [object, ops] : bound) names[object] = base::ArrayOf(ops);
  // The token lives only in this closure, and what carries it (the handler's
  // postMessage, JSON.stringify) is taken before any page script runs, so a
  // later patch of either never sees it. Replies are envelopes so that an
  // error reaches the page as exactly its text.
  return "(() => {\n"
         "  const token = " +
         DumpJson(Json(token)) +
         ";\n"
         "  const names = " +
         DumpJson(names) +
         ";\n"
         "  const handler = window.webkit.messageHandlers.zzbridge;\n"
         "  const post = handler.postMessage.bind(handler);\n"
         "  const stringify = JSON.stringify, parse = JSON.parse;\n"
         "  let listener = null;\n"
         "  const native = {\n"
         "    names,\n"
         "    call(o, m, a) {\n"
         "      // The token is spliced in as text: no object holding it ever\n"
         "      // passes a page-defined toJSON.\n"
         "      const rest = stringify({ o, m, a });\n"
         "      return post('{\"t\":' + stringify(token) + ',' + rest.slice(1))\n"
         "        .then((env) => { const e = parse(env); if (e.ok) return e.r; throw e.e; });\n"
         "    },\n"
         "    listen(fn) { listener = fn; },\n"
         "    dispatch(n, a) { if (listener) listener(n, a); },\n"
         "  };\n"
         "  Object.defineProperty(window, '__zzNative', { value: Object.freeze(native) });\n"
         "})();\n";
}

}  // namespace zz::platform
