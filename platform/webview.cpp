#include "platform/webview.h"

namespace zz::platform {

bool navigationAllowed(std::string_view uri) {
  const std::string origin = std::string(kAppOrigin) + "/";
  return uri.substr(0, origin.size()) == origin || uri == "about:blank" || uri == "about:srcdoc";
}

std::string NativeBridgeScript(const std::string& token,
                               const std::vector<std::pair<std::string, std::vector<std::string>>>& bound) {
  Json names = Json::object();
  for (const auto& [object, ops] : bound) names[object] = base::ArrayOf(ops);
  // The token lives only in this closure. Replies are envelopes so that an
  // error reaches the page as exactly its text.
  return "(() => {\n"
         "  const token = " + DumpJson(Json(token)) + ";\n"
         "  const names = " + DumpJson(names) + ";\n"
         "  const handler = window.webkit.messageHandlers.zzbridge;\n"
         "  let listener = null;\n"
         "  const native = {\n"
         "    names,\n"
         "    call(o, m, a) {\n"
         "      return handler.postMessage(JSON.stringify({ t: token, o, m, a }))\n"
         "        .then((env) => { const e = JSON.parse(env); if (e.ok) return e.r; throw e.e; });\n"
         "    },\n"
         "    listen(fn) { listener = fn; },\n"
         "    dispatch(n, a) { if (listener) listener(n, a); },\n"
         "  };\n"
         "  Object.defineProperty(window, '__zzNative', { value: Object.freeze(native) });\n"
         "})();\n";
}

}  // namespace zz::platform
