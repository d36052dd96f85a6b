/*
 * Signs a user in to CloudKit, keeps the web-auth token and sends requests with it. Connect
 * obtains a token through the browser and a loopback callback; Do sends the current token and,
 * depending on the answer, signs out or swaps in a newer one. mu_ guards the configuration, the
 * token and the sign-out counters, while storeMu_ puts writes to the token store in order; where
 * both are held, storeMu_ is taken first. signOuts_ tells a request that a sign-out happened after
 * it read its token.
 */
#include "internal/icloudauth/service.h"

#include <cstdlib>

#include <fmt/format.h>

#include "base/text.h"
#include "base/url.h"
#include "base/url_escape.h"
#include "internal/icloud/webdav.h"
#include "internal/icloudauth/callback.h"
#include "internal/icloudauth/scrub.h"
#include "platform/url_opener.h"

namespace zz::icloudauth {

namespace {

// An unset variable reads as empty, which ResolveConfig treats like one set to nothing.
std::string processEnv(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// The members of a CloudKit answer this service reads, whatever the request.
struct ckErrorBody {
  std::string ServerErrorCode;
  std::string Reason;
  std::string RedirectURL;
  std::string CKWebAuthToken;
};

// A body that is not a JSON object decodes to nothing; a member that is not
// text is left empty.
ckErrorBody decodeErrorBody(const std::string& body) {
  ckErrorBody out;
  // With exceptions off, bad JSON gives a discarded value, which is not an object and so takes the
  // early return.
  const Json j = Json::parse(body, nullptr, false);
  if (!j.is_object()) return out;
  auto text = [&](const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  out.ServerErrorCode = text("serverErrorCode");
  out.Reason = text("reason");
  out.RedirectURL = text("redirectURL");
  out.CKWebAuthToken = text("ckWebAuthToken");
  return out;
}

// The sign-in page may be opened when it is https; a test build's fake on a
// plain-http loopback endpoint may also send one on its own origin.
bool openableSignInURL(const std::string& url, const std::string& endpoint) {
  auto u = base::ParseURL(url);
  if (!u || u->host.empty()) return false;
  if (u->scheme == "https") return true;
  auto e = base::ParseURL(endpoint);
  return u->scheme == "http" && e && e->scheme == "http" && base::IsLoopbackHostname(e->Hostname()) &&
         base::sameHTTPHost(url, endpoint);
}

}  // namespace

BuildSettings ShippedBuildSettings() {
  return {ZZ_CLOUDKIT_DEFAULT_CONTAINER, ZZ_CLOUDKIT_DEFAULT_API_TOKEN, ZZ_CLOUDKIT_DEFAULT_ENVIRONMENT};
}

Config ResolveConfig(const std::function<std::string(const char*)>& env, const BuildSettings& build) {
  Config c;
  c.container = env("ICLOUD_CLOUDKIT_CONTAINER");
  if (c.container.empty()) c.container = build.DefaultContainer;
  c.apiToken = env("ICLOUD_CLOUDKIT_API_TOKEN");
  if (c.apiToken.empty()) c.apiToken = build.DefaultAPIToken;
  c.environment = env("ICLOUD_CLOUDKIT_ENVIRONMENT");
  if (c.environment.empty()) {
    // The build's environment belongs to the build's container. With defaults "A" and
    // "production", an unset container or "A" gives "production", but container "B" without an
    // environment of its own gives "development".
    const bool shipped = !build.DefaultContainer.empty() && c.container == build.DefaultContainer &&
                         !build.DefaultEnvironment.empty();
    c.environment = shipped ? build.DefaultEnvironment : "development";
  }
  return c;
}

ShellBrowserLauncher::ShellBrowserLauncher(std::function<void(const std::string&)> open) : open_(std::move(open)) {
  if (!open_) {
    // The result of Open is dropped, so a browser that fails to start shows up in Connect only as
    // a timeout.
    open_ = [opener = platform::NewSystemUrlOpener()](const std::string& url) { (void)opener->Open(url); };
  }
}

void ShellBrowserLauncher::OpenURL(const Context&, const std::string& url) { open_(url); }

void to_json(Json& j, const UserInfo& u) { j = Json{{"userRecordName", u.RecordName}}; }

std::shared_ptr<Service> Service::NewServiceFromEnv(std::shared_ptr<TokenStore> store,
                                                    std::shared_ptr<BrowserLauncher> launcher,
                                                    ServiceOptions options) {
  // The configuration must be resolved before options is moved into the Service.
  Config config = ResolveConfig(options.env ? options.env : processEnv, options.build);
  return std::make_shared<Service>(std::move(config), std::move(store), std::move(launcher), std::move(options));
}

// Members are initialized in the order of their declaration: baseURL_ has to read options before
// options_ takes it over, and client_ reads options_ afterwards.
Service::Service(Config config, std::shared_ptr<TokenStore> store, std::shared_ptr<BrowserLauncher> launcher,
                 ServiceOptions options)
    : baseURL_(options.endpoint + "/database/1"),
      store_(std::move(store)),
      launcher_(std::move(launcher)),
      options_(std::move(options)),
      client_(options_.http ? options_.http : platform::NewHttpClient()),
      config_(std::move(config)) {}

std::int64_t Service::nowUnix() const {
  const SysTime t = options_.now ? options_.now() : std::chrono::system_clock::now();
  return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
}

StoredToken Service::freshToken(std::string text) const {
  const std::int64_t now = nowUnix();
  return {std::move(text), now, now + kTokenLifetimeSeconds};
}

bool Service::Configured() const {
  std::shared_lock lock(mu_);
  return !config_.container.empty() && !config_.environment.empty() && !config_.apiToken.empty();
}

Result<std::string> Service::recordURL(const std::string& path) const {
  std::string text;
  {
    std::shared_lock lock(mu_);
    text = baseURL_ + "/" + base::PathEscape(config_.container) + "/" + config_.environment + "/private" + path;
  }
  // Callers append "?ckAPIToken=..." to this text. The environment and path go in unescaped, so a
  // query or fragment brought in by them would put those parameters in the wrong place.
  auto u = base::ParseURL(text);
  if (!u || u->host.empty() || !u->rawQuery.empty() || !u->fragment.empty()) {
    return Error("the CloudKit configuration does not make a valid request URL");
  }
  return text;
}

// Reads the token and the sign-out count under one lock, so that rotate can later tell whether the
// pair is still current.
Service::Current Service::current() {
  Current c;
  {
    std::shared_lock lock(mu_);
    c.signOuts = signOuts_;
    if (token_) {
      c.token = token_;
      return c;
    }
    // A sign-out is deleting the entry: reading it now could revive it.
    if (disconnecting_ > 0) return c;
  }
  // Runs without mu_, so a slow store does not hold up others. The loaded token is not kept in
  // token_, and a failed load counts as no token.
  if (auto loaded = store_->Load(); loaded) c.token = std::make_shared<const StoredToken>(std::move(*loaded));
  return c;
}

std::shared_ptr<const StoredToken> Service::currentTokenUnchecked() { return current().token; }

bool Service::Connected() {
  auto t = currentTokenUnchecked();
  // An ExpiresAt of 0 means no known expiry. The last second still counts: 1000 is valid at 1000
  // and expired at 1001.
  return t && (t->ExpiresAt == 0 || t->ExpiresAt >= nowUnix());
}

// Applies the expiry rule of Connected; both failures carry ErrReauthRequired and differ only in
// their text.
Result<std::string> Service::WebAuthToken() {
  auto t = currentTokenUnchecked();
  if (!t || t->WebAuthToken.empty()) return Error(ErrReauthRequired).Wrap("no iCloud account connected");
  if (t->ExpiresAt != 0 && t->ExpiresAt < nowUnix()) return Error(ErrReauthRequired).Wrap("iCloud session expired");
  return t->WebAuthToken;
}

// Asks for the current user without a web-auth token, which makes CloudKit answer with the address
// of its sign-in page. That answer is an error by status, so the body decides here and not the
// HTTP code.
Result<std::string> Service::signInRedirectURL(const Context& ctx) {
  std::string apiToken;
  {
    std::shared_lock lock(mu_);
    apiToken = config_.apiToken;
  }
  const std::string url = TRY(recordURL("/users/current")) + "?ckAPIToken=" + base::QueryEscape(apiToken);
  platform::HttpRequest req;
  req.method = "GET";
  req.url = url;
  req.timeout = kRequestTimeout;
  auto resp = client_->Do(ctx, req);
  if (!resp) {
    // Here an answer did arrive but was too large, so the text speaks of reading, not of reaching
    // the server.
    if (resp.error().Is(platform::ErrResponseTooLarge)) {
      return redactedRequestError("failed to read CloudKit response", url, resp.error());
    }
    return redactedRequestError("failed to reach CloudKit", url, resp.error());
  }
  const ckErrorBody body = decodeErrorBody(resp->body);
  if (body.RedirectURL.empty()) {
    // The body is quoted in the error and might echo a token, hence the scrubbing.
    return Errorf("CloudKit did not return a sign-in redirect URL (HTTP {}): {}", resp->status,
                  scrubTokens(icloud::bodyExcerpt(resp->body)));
  }
  // The opener lets http and mailto through too: a hostile answer must not
  // choose what opens.
  if (!openableSignInURL(body.RedirectURL, options_.endpoint)) {
    return Error("CloudKit returned a sign-in address that is not https");
  }
  return body.RedirectURL;
}

Result<> Service::Connect(const Context& ctx) {
  if (!Configured()) {
    return Error(
        "no CloudKit container configured: set ICLOUD_CLOUDKIT_CONTAINER and ICLOUD_CLOUDKIT_API_TOKEN (create these "
        "in the Apple Developer portal / CloudKit Dashboard first)");
  }
  const int port = options_.callbackPort;
  // The token comes back in the URL: only this listener's own Host is
  // served, and slow peers are cut off.
  platform::LoopbackOptions serving;
  serving.headerTimeout = std::chrono::seconds(10);
  serving.requestTimeout = std::chrono::seconds(10);
  serving.writeTimeout = std::chrono::seconds(10);
  // Bound before the browser opens, so the callback cannot come before there is a listener, and a
  // taken port fails before CloudKit is asked.
  auto listener = platform::oauth2::CallbackListener::Listen({port}, kCallbackPath, judgeCallback, serving);
  if (!listener) {
    return listener.error().Wrap(
        fmt::format("failed to bind the iCloud sign-in callback port {} (is another process using it?)", port));
  }
  const std::string signIn = TRY(signInRedirectURL(ctx));
  launcher_->OpenURL(ctx, signIn);
  auto got = (*listener)->Wait(ctx, kCallbackWait, options_.sleep);
  (*listener)->Close();
  if (!got) {
    if (got.error().Is(platform::oauth2::ErrCallbackTimedOut)) {
      return Errorf("timed out waiting for iCloud sign-in ({})", base::FormatDuration(kCallbackWait));
    }
    return got.error();
  }
  auto fresh = std::make_shared<const StoredToken>(freshToken(got->First("ckWebAuthToken")));
  {
    std::lock_guard storeLock(storeMu_);
    // Saved before token_ changes: if the store fails, the token in memory stays as it was.
    if (auto saved = store_->Save(*fresh); !saved) return saved.error().Wrap("failed to persist iCloud CloudKit token");
  }
  std::unique_lock lock(mu_);
  token_ = std::move(fresh);
  return {};
}

// Expects lock to hold mu_ and returns with it released. The token leaves memory first, so new
// requests stop using it at once. mu_ must be free while waiting for storeMu_, because rotate
// takes them in the opposite order and the two would deadlock. disconnecting_ is a count because
// sign-outs can overlap.
Result<> Service::signOut(std::unique_lock<std::shared_mutex>& lock) {
  token_.reset();
  ++disconnecting_;
  ++signOuts_;
  lock.unlock();
  Result<> deleted;
  {
    std::lock_guard storeLock(storeMu_);
    deleted = store_->Delete();
  }
  lock.lock();
  --disconnecting_;
  lock.unlock();
  return deleted;
}

Result<> Service::Disconnect() {
  std::unique_lock lock(mu_);
  return signOut(lock);
}

Result<> Service::disconnectIfCurrent(const std::shared_ptr<const StoredToken>& used) {
  std::unique_lock lock(mu_);
  // A newer token replaced the refused one meanwhile: nobody is signed out.
  if (used && token_ && token_->WebAuthToken != used->WebAuthToken) return {};
  return signOut(lock);
}

void Service::rotate(const std::string& text, std::uint64_t since) {
  auto fresh = std::make_shared<const StoredToken>(freshToken(text));
  std::lock_guard storeLock(storeMu_);
  {
    std::shared_lock lock(mu_);
    // Checked before Save, so that an entry a sign-out has deleted is not written again.
    if (signOuts_ != since) return;
  }
  if (!store_->Save(*fresh)) return;  // the old token stays in use
  std::unique_lock lock(mu_);
  // Checked again because mu_ was free during Save. If since is 3 and a Disconnect then raises
  // signOuts_ to 4, token_ stays empty, and that sign-out, waiting for storeMu_, deletes the entry
  // just saved.
  if (signOuts_ == since) token_ = std::move(fresh);
}

// Turns only AUTHENTICATION_REQUIRED into an error; other CloudKit failures come back as the
// response, for the caller to judge by status and body. The stored expiry is not checked, so
// CloudKit itself decides whether the token still works.
Result<platform::HttpResponse> Service::Do(const Context& ctx, const std::string& method, const std::string& path,
                                           const std::optional<std::string>& body) {
  const Current used = current();
  if (!used.token) return Error(ErrReauthRequired).Wrap("no iCloud account connected");
  std::string apiToken;
  {
    std::shared_lock lock(mu_);
    apiToken = config_.apiToken;
  }
  // Escaping matters because a bare "+" in a token would be read as a space.
  const std::string url = TRY(recordURL(path)) + "?ckAPIToken=" + base::QueryEscape(apiToken) +
                          "&ckWebAuthToken=" + base::QueryEscape(used.token->WebAuthToken);
  platform::HttpRequest req;
  req.method = method;
  req.url = url;
  req.timeout = kRequestTimeout;
  if (body) {
    req.body = *body;
    req.headers.emplace_back("Content-Type", "application/json");
  }
  auto resp = client_->Do(ctx, req);
  if (!resp) {
    if (resp.error().Is(platform::ErrResponseTooLarge)) {
      return redactedRequestError("failed to read CloudKit response", url, resp.error());
    }
    return redactedRequestError("CloudKit request failed", url, resp.error());
  }
  const ckErrorBody answer = decodeErrorBody(resp->body);
  if (answer.ServerErrorCode == "AUTHENTICATION_REQUIRED") {
    (void)disconnectIfCurrent(used.token);
    return Error(ErrReauthRequired).Wrap("iCloud session expired");
  }
  // An answer that repeats the token in use causes no store write. The count passed along is the
  // one read with the token, before the request.
  if (!answer.CKWebAuthToken.empty() && answer.CKWebAuthToken != used.token->WebAuthToken) {
    rotate(answer.CKWebAuthToken, used.signOuts);
  }
  return std::move(*resp);
}

Result<UserInfo> Service::CurrentUser(const Context& ctx) {
  auto resp = TRY(Do(ctx, "GET", "/users/current", std::nullopt));
  const Json j = Json::parse(resp.body, nullptr, false);
  if (j.is_discarded()) return Error("invalid JSON").Wrap("failed to decode CloudKit user info");
  if (!j.is_object()) return Error("not a JSON object").Wrap("failed to decode CloudKit user info");
  UserInfo u;
  // A missing userRecordName leaves RecordName empty without an error; one of another type is
  // refused.
  if (auto it = j.find("userRecordName"); it != j.end()) {
    if (!it->is_string()) return Error("userRecordName is not a string").Wrap("failed to decode CloudKit user info");
    u.RecordName = it->get<std::string>();
  }
  return u;
}

}  // namespace zz::icloudauth
