/*
 * Runs a JSON exchange as a chain of client, encoding, sending, status check and decoding, and
 * returns at the first step that fails. Both page loops run on one helper that tells a finished
 * listing from one cut short: ForEachPage drops that answer, ForEveryPage turns it into the
 * caller's error.
 */
#include "internal/googlehttp/json_call.h"

#include <memory>
#include <set>

namespace zz::googlehttp {

Result<> CallJSON(const Context& ctx, HTTPClientProvider& auth, ClientNames names, const std::string& method,
                  const std::string& url, const std::optional<Json>& body, Json* out) {
  auto client = auth.HTTPClient(ctx);
  if (!client) return client.error().Wrap(std::string(names.client));
  std::shared_ptr<const std::string> bytes;
  if (body) bytes = std::make_shared<const std::string>(DumpJson(*body));
  // Captures locals by reference, so the builder must not outlive this call.
  RequestBuilder build = [&]() -> Result<platform::HttpRequest> {
    platform::HttpRequest r;
    r.method = method;
    r.url = url;
    r.maxErrorBodyBytes = kMaxErrorBodyBytes;
    if (bytes) {
      r.SetSharedBody(bytes);
      r.headers.emplace_back("Content-Type", "application/json");
    }
    return r;
  };
  auto res = Do(ctx, **client, build);
  if (!res) return res.error().Wrap(std::string(names.client) + " request failed");
  if (res->status < 200 || res->status > 299) return StatusError(names.service, res->status, res->body);
  // Without out the body is never parsed, so a 2xx answer with an empty body succeeds.
  if (!out) return {};
  auto parsed = ParseJson(res->body);
  if (!parsed) return parsed.error().Wrap("failed to decode response");
  *out = std::move(*parsed);
  return {};
}

namespace {

// True when the listing ended on an empty token; false when it stopped on a
// repeated token or at the page limit.
Result<bool> pageLoop(const std::function<Result<std::string>(const std::string& pageToken)>& fetch, int maxPages) {
  std::set<std::string> seen;
  std::string token;
  for (int page = 0; page < maxPages; ++page) {
    token = TRY(fetch(token));
    if (token.empty()) return true;
    // Tokens a, b, a stop at the third fetch, whose page has been handled by then.
    if (!seen.insert(token).second) return false;
  }
  // Also reached with no fetch at all when maxPages is 0.
  return false;
}

}  // namespace

Result<> ForEachPage(const std::function<Result<std::string>(const std::string& pageToken)>& fetch, int maxPages) {
  TRY(pageLoop(fetch, maxPages));
  return {};
}

Result<> ForEveryPage(const std::function<Result<std::string>(const std::string& pageToken)>& fetch,
                      const Error& endless, int maxPages) {
  if (!TRY(pageLoop(fetch, maxPages))) return endless;
  return {};
}

}  // namespace zz::googlehttp
