#include "internal/icloudauth/scrub.h"

#include <re2/re2.h>

#include "base/text.h"
#include "base/url.h"

namespace zz::icloudauth {

std::string scrubTokens(std::string_view text) {
  static const RE2 pattern(R"((ckAPIToken|ckWebAuthToken)=[^&\s"']*)");
  std::string s(text);
  RE2::GlobalReplace(&s, pattern, "\\1=REDACTED");
  return s;
}

Error redactedRequestError(std::string_view prefix, std::string_view url, const Error& err) {
  std::string shown;
  if (auto u = base::ParseURL(url); u) {
    u->rawQuery.clear();
    u->forceQuery = false;
    shown = u->String();
  } else {
    shown = scrubTokens(url);
  }
  // The client quotes the URL in its redacted form; show the chosen form
  // there instead, then scrub whatever else might carry a token.
  std::string text = err.Message();
  const std::string quoted = base::Quote(base::RedactURL(url));
  const std::string replacement = base::Quote(shown);
  for (std::size_t at = 0; (at = text.find(quoted, at)) != std::string::npos; at += replacement.size()) {
    text.replace(at, quoted.size(), replacement);
  }
  text = scrubTokens(text);
  return err.WrapAs(std::string(prefix) + ": " + text);
}

}  // namespace zz::icloudauth
