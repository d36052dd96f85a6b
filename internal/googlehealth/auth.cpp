/*
 * Prepares the Google Health sign-in and withdraws its tokens. NewAuth joins the client
 * credentials with a fixed list of read-only scopes and hands them, with the caller's token store
 * and browser launcher, to the shared sign-in service. Revoke does not need that service: it posts
 * one token straight to the URL it is given.
 */
#include <cstdlib>

#include <fmt/format.h>

#include "base/text.h"
#include "base/url_escape.h"
#include "internal/googlehealth/googlehealth.h"

namespace zz::googlehealth {

namespace {

// The revocation answer is never shown; only this much of it is read.
constexpr std::size_t kMaxRevokeReplyBytes = 64 << 10;

// A variable that is set but empty counts as unset, so the fallback is used then too.
std::string envOr(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::move(fallback);
}

}  // namespace

std::string DefaultClientID() { return ZZ_GOOGLE_HEALTH_OAUTH_CLIENT_ID; }
std::string DefaultClientSecret() { return ZZ_GOOGLE_HEALTH_OAUTH_CLIENT_SECRET; }

googleauth::ClientCredentials ClientFromEnv() {
  return {envOr("GOOGLE_HEALTH_OAUTH_CLIENT_ID", DefaultClientID()),
          envOr("GOOGLE_HEALTH_OAUTH_CLIENT_SECRET", DefaultClientSecret())};
}

std::vector<std::string> Scopes() {
  const std::string api = "https://www.googleapis.com/auth/";
  return {api + "googlehealth.activity_and_fitness.readonly", api + "googlehealth.sleep.readonly",
          api + "googlehealth.health_metrics_and_measurements.readonly"};
}

std::unique_ptr<googleauth::Service> NewAuth(std::shared_ptr<googleauth::TokenStore> store,
                                             std::shared_ptr<googleauth::BrowserLauncher> launcher,
                                             googleauth::ServiceOptions options) {
  return std::make_unique<googleauth::Service>(ClientFromEnv(), Scopes(), std::move(store), std::move(launcher),
                                               std::move(options));
}

Result<> Revoke(const Context& ctx, platform::HttpClient& http, std::string_view token, const std::string& revokeURL) {
  token = base::TrimSpace(token);
  // With no token there is nothing to withdraw, so this succeeds without a request.
  if (token.empty()) return {};
  platform::HttpRequest r;
  r.method = "POST";
  r.url = revokeURL;
  r.body = base::EncodeForm({{"token", {std::string(token)}}});
  r.headers.emplace_back("Content-Type", "application/x-www-form-urlencoded");
  r.maxErrorBodyBytes = kMaxRevokeReplyBytes;
  // A 2xx body is dropped as it arrives; a refusal keeps at most the cap.
  r.onData = [](std::string_view) -> Result<> { return {}; };
  auto res = TRY(http.Do(ctx, r));
  // Google answers 400 for a token that is already expired or revoked. Accepting it lets a second
  // revoke succeed.
  if (res.status >= 300 && res.status != 400) return Errorf("google revoke returned HTTP {}", res.status);
  return {};
}

}  // namespace zz::googlehealth
