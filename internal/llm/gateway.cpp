/*
 * Settles which gateway address may be used and turns gateway error replies into messages for the
 * user. Each error check works from the HTTP status together with the error.code that errorCode
 * reads out of the body, so a reply without such a code gets no special message.
 */
#include "internal/llm/gateway.h"

#include <atomic>
#include <cstdlib>

#include "base/json.h"
#include "base/text.h"
#include "base/url.h"
#include "internal/applog/applog.h"
#include "internal/transcription/quota.h"

namespace zz::llm {

namespace {

// Gives an empty string for a body that is not a JSON object and for {"error": "text"}, where
// error is not an object; callers take that as no gateway code.
std::string errorCode(std::string_view body) {
  auto doc = ParseJson(body);
  if (!doc || !doc->is_object()) return {};
  auto err = doc->find("error");
  if (err == doc->end() || !err->is_object()) return {};
  auto code = err->find("code");
  return code != err->end() && code->is_string() ? code->get<std::string>() : std::string();
}

}  // namespace

std::string zarivaGatewayURL() {
  const char* env = std::getenv("ZARIVA_GATEWAY_URL");
  std::string url = env && *env ? env : ZZ_DEFAULT_ZARIVA_GATEWAY_URL;
  // A value of just "/" becomes empty here and means no gateway, with no warning logged.
  if (base::HasSuffix(url, "/")) url.pop_back();
  if (url.empty()) return url;
  auto u = base::ParseURL(url);
  bool ok = u && !u->host.empty() &&
            (u->scheme == "https" || (u->scheme == "http" && base::IsLoopbackHostname(u->Hostname())));
  if (ok) return url;
  static std::atomic<bool> warned{false};
  if (!warned.exchange(true)) {
    applog::Warn("ignoring the gateway URL: it must use https, or plain http only to this computer", "url",
                 applog::sanitizeForLog(url));
  }
  return {};
}

std::optional<Error> gatewayThrottleError(int status, std::string_view body) {
  std::string code = errorCode(body);
  if (code.empty()) return std::nullopt;
  if (status == 429 && code == "rate_limited") {
    return Error("you're sending requests too fast -- try again in a moment");
  }
  if (transcription::IsQuotaExceeded(status, body)) {
    return Error(
        "you've used your Zedizedu AI allowance for this billing period -- upgrade your plan or wait until it "
        "resets");
  }
  if (isUpstreamError(status, body)) return Error("AI service is temporarily busy -- try again in a moment");
  if (status == 401 && code == "unauthorized") {
    return Error("Zedizedu AI session expired or invalid -- open AI Settings and click Reconnect");
  }
  return std::nullopt;
}

bool isUpstreamError(int status, std::string_view body) {
  return (status == 502 || status == 503 || status == 504) && errorCode(body) == "upstream_error";
}

std::string errorBodyText(std::string_view body) {
  constexpr std::size_t kMaxBytes = 4096;
  std::string s = applog::sanitizeForLog(body);
  if (s.size() <= kMaxBytes) return s;
  // s[cut] is the first byte dropped. If a three-byte UTF-8 character starts at 4095, byte 4096 is
  // a continuation byte, so cut moves back to 4095 and the character is left out whole.
  std::size_t cut = kMaxBytes;
  while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
  return s.substr(0, cut);
}

}  // namespace zz::llm
