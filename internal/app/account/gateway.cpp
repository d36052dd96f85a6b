/*
 * Turns account requests into JSON posts to the gateway, and its replies into values or readable
 * errors. Requests pass through Gateway::Do, which sets the limits and turns redirects off; the
 * e-mail posts run under the window's context, while provisioning takes the caller's. To get a
 * hosted-AI key, a caller builds a request from the best identity, sends it with
 * provisionZarivaToken and stores the key with applyZarivaGatewayToken. The e-mail identity works
 * only if EmailProofCache was filled beforehand. The migration functions touch nothing but the
 * settings record.
 */
#include "internal/app/account/gateway.h"

#include "base/text.h"
#include "base/url.h"
#include "internal/llm/gateway.h"

namespace zz::app {

namespace {

constexpr std::size_t kReplyCap = 1 << 20;

// A value that is no object, a missing key and a field that is not text all give empty text, so
// callers need a single check.
std::string textField(const Json& j, const char* key) {
  auto it = j.is_object() ? j.find(key) : j.end();
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Reads one field inside "error": for {"error":{"code":"boom"}} the key "code" gives "boom". A
// body that is not JSON, or an "error" that is plain text, gives empty text.
std::string envelopeField(std::string_view body, const char* key) {
  auto doc = ParseJson(body);
  if (!doc || !doc->is_object()) return {};
  auto err = doc->find("error");
  return err == doc->end() ? std::string() : textField(*err, key);
}

platform::HttpRequest jsonPost(std::string url, const Json& payload) {
  platform::HttpRequest req;
  req.method = "POST";
  req.url = std::move(url);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = DumpJson(payload);
  return req;
}

}  // namespace

std::string zarivaAPIKey(const AISettingsPort& settings) {
  auto c = settings.llmConfigSnapshot();
  if (!c) return "";
  // A blank address counts as the gateway. Trimming serves this test only; the host comparison
  // gets the address as stored.
  if (base::TrimSpace(c->BaseURL).empty() || base::sameHTTPHost(c->BaseURL, llm::zarivaGatewayURL())) {
    return c->APIKey;
  }
  return "";
}

Error gatewayErrorMessage(int status, std::string_view body) {
  std::string message = envelopeField(body, "message");
  if (!message.empty()) return Error(message);
  return Errorf("the Zedizedu gateway refused the request (HTTP {})", status);
}

Gateway::Gateway(std::function<Context()> window, std::shared_ptr<platform::HttpClient> http)
    : window_(std::move(window)), http_(http ? std::move(http) : platform::NewHttpClient()) {}

std::string Gateway::url() const { return llm::zarivaGatewayURL(); }

// Takes the request by value, so the limits below change this copy alone. A time-out of 0 or 45 s
// becomes 30 s, while 10 s stays.
Result<platform::HttpResponse> Gateway::Do(const Context& ctx, platform::HttpRequest req) const {
  req.maxRedirects = 0;
  if (req.timeout.count() <= 0 || req.timeout > std::chrono::seconds(30)) req.timeout = std::chrono::seconds(30);
  // A caller may ask for more than the default, up to 64 MiB: 8 MiB stays, but an unset cap or one
  // above 64 MiB falls to 1 MiB.
  if (req.maxResponseBytes == 0 || req.maxResponseBytes > (64u << 20)) req.maxResponseBytes = kReplyCap;
  return http_->Do(ctx, req);
}

Result<GatewayReply> Gateway::gatewayEmailPostStatus(std::string_view path, const Json& payload) const {
  // The address is read once, so the check and the request use the same value even if the setting
  // changes in between.
  const std::string base = url();
  if (base.empty()) return Error(errEmailVerificationNeedsGateway);
  platform::HttpRequest req = jsonPost(base + std::string(path), payload);
  req.maxResponseBytes = kReplyCap;
  auto res = Do(context(), std::move(req));
  if (!res) {
    // An oversized reply means the gateway did answer, so it must not be reported as unreachable.
    if (res.error().Is(platform::ErrResponseTooLarge)) return res.error().Wrap("failed to read the gateway's response");
    return res.error().Wrap("couldn't reach the Zedizedu gateway to check your email");
  }
  return GatewayReply{res->status, std::move(res->body)};
}

Result<std::string> Gateway::gatewayEmailPost(std::string_view path, const Json& payload) const {
  GatewayReply r = TRY(gatewayEmailPostStatus(path, payload));
  if (r.status == 200) return std::move(r.body);
  return gatewayErrorMessage(r.status, r.body);
}

void EmailProofCache::set(std::string_view email, std::string proof, SysTime expires) {
  std::lock_guard lk(mu_);
  email_ = base::ToLower(email);
  token_ = std::move(proof);
  expires_ = expires;
}

std::optional<std::string> EmailProofCache::get(std::string_view email, SysTime now) const {
  std::lock_guard lk(mu_);
  if (token_.empty() || base::ToLower(email) != email_) return std::nullopt;
  // The comparison is strict: with exactly 30 s left the proof already counts as missing, with 31
  // s it is handed out.
  if (!(now + std::chrono::seconds(30) < expires_)) return std::nullopt;
  return token_;
}

void EmailProofCache::clear() {
  std::lock_guard lk(mu_);
  email_.clear();
  token_.clear();
  expires_ = {};
}

std::vector<std::string> retiredZarivaGatewayURLs() {
  std::string retired = ZZ_RETIRED_ZARIVA_GATEWAY_URL;
  if (retired.empty()) return {};
  return {retired};
}

bool isLegacyZarivaGatewayURL(std::string_view raw, const std::vector<std::string>& retired) {
  std::string url(base::TrimSpace(raw));
  // Only one trailing slash goes. Blank input and a lone "/" both end up empty and match nothing.
  if (base::HasSuffix(url, "/")) url.pop_back();
  if (url.empty()) return false;
  for (const auto& r : retired) {
    // The host comparison also catches addresses with a path, such as a retired host followed by
    // /v1, which the text comparison misses.
    if (base::EqualFold(url, r) || base::sameHTTPHost(url, r)) return true;
  }
  return false;
}

bool migrateLegacyZarivaGatewayConfig(llmConfig& c, std::string_view gateway, const std::vector<std::string>& retired) {
  if (gateway.empty()) return false;
  bool changed = false;
  // Both addresses are checked without stopping at the first match, so one pass can rewrite both.
  for (std::string* url : {&c.BaseURL, &c.TranscriptionBaseURL}) {
    if (isLegacyZarivaGatewayURL(*url, retired)) {
      *url = std::string(gateway);
      changed = true;
    }
  }
  return changed;
}

bool migrateLegacyZarivaGateway(llmConfig& c) {
  return migrateLegacyZarivaGatewayConfig(c, llm::zarivaGatewayURL(), retiredZarivaGatewayURLs());
}

Result<> applyZarivaGatewayToken(AISettingsPort& settings, std::string_view gateway, std::string_view key) {
  if (gateway.empty() || key.empty()) return {};
  return settings.update([&](llmConfig& c) -> Result<> {
    c.BaseURL = std::string(gateway);
    // The provider and its sign-in method belonged to the former address and would not fit the
    // gateway, so both are cleared; a model already chosen is kept.
    c.Provider.clear();
    c.AuthMethod.clear();
    if (c.Model.empty()) c.Model = "llama3";
    c.APIKey = std::string(key);
    c.WhisperAPIKey = std::string(key);
    // The managed speech-to-text server on this computer stays.
    if (base::TrimSpace(c.TranscriptionBaseURL) != "local://on-device") c.TranscriptionBaseURL = std::string(gateway);
    return {};
  });
}

Json provisionRequestJSON(const zarivaProvisionRequest& r) {
  Json j = Json::object();
  // Empty fields are left out, so the gateway sees only the identity that was chosen.
  base::SetIfNotEmpty(j, "googleIdToken", r.GoogleIDToken);
  base::SetIfNotEmpty(j, "appleWebAuthToken", r.AppleWebAuthToken);
  base::SetIfNotEmpty(j, "emailAccount", r.EmailAccount);
  base::SetIfNotEmpty(j, "emailProof", r.EmailProof);
  return j;
}

Result<zarivaProvisionRequest> buildZarivaProvisionRequest(const Context& ctx, IdentitySignIn* google,
                                                           IdentitySignIn* icloud,
                                                           const std::optional<std::string>& signedInEmail,
                                                           const EmailProofCache& proofs, SysTime now) {
  zarivaProvisionRequest r;
  if (google && google->Connected()) {
    // TRY returns a token failure at once: a connected Google account with an expired session ends
    // here, even if iCloud or a proof could serve.
    r.GoogleIDToken = TRY(google->IdentityToken(ctx));
    return r;
  }
  if (icloud && icloud->Connected()) {
    r.AppleWebAuthToken = TRY(icloud->IdentityToken(ctx));
    return r;
  }
  if (signedInEmail) {
    auto proof = proofs.get(*signedInEmail, now);
    if (!proof) return Error(errEmailVerificationRequired);
    r.EmailAccount = *signedInEmail;
    r.EmailProof = *proof;
    return r;
  }
  return Error("connect your Google, Apple iCloud, or verified Email account first");
}

Result<std::string> provisionZarivaToken(const Context& ctx, const Gateway& gateway, std::string_view url,
                                         const zarivaProvisionRequest& request) {
  platform::HttpRequest req = jsonPost(std::string(url) + "/v1/account/provision", provisionRequestJSON(request));
  auto res = gateway.Do(ctx, std::move(req));
  if (!res) {
    if (res.error().Is(platform::ErrResponseTooLarge)) return res.error().Wrap("failed to read provisioning response");
    return res.error().Wrap(fmt::format("could not reach the Zarovarazuvu AI gateway at {}", base::RedactURL(url)));
  }
  if (res->status == 200) {
    auto doc = ParseJson(res->body);
    if (!doc || !doc->is_object()) {
      Error cause = doc ? Error("not a JSON object") : doc.error();
      return cause.Wrap("failed to parse provisioning response");
    }
    // A missing key, a key that is not text and an empty one all come back empty and end in the
    // same error.
    std::string key = textField(*doc, "zarivaApiKey");
    if (key.empty()) return Error("Zarovarazuvu AI gateway returned no API key");
    return key;
  }
  // Throttling replies are mapped first. Of the rest, only a 401 with the code
  // "email_not_verified" becomes the sentinel that callers can test with Is; another 401 ends in
  // the general message with its status and body.
  if (auto mapped = llm::gatewayThrottleError(res->status, res->body)) return *mapped;
  if (res->status == 401 && envelopeField(res->body, "code") == "email_not_verified") {
    return Error(errEmailVerificationRequired);
  }
  return Errorf("Zarovarazuvu AI gateway provisioning failed: HTTP {}: {}", res->status, llm::errorBodyText(res->body));
}

}  // namespace zz::app
