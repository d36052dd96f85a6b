/*
 * Signs a user in to Google through the system browser and supplies HTTP clients that carry the
 * resulting access token. Connect listens on a local port, opens the consent page, checks the
 * redirect, exchanges the code and saves the token before adopting it in memory. Later calls go
 * through tokenSource, which builds a shared chain from that token or the stored one; newly
 * refreshed tokens pass through SavingTokenSource back to the store. Disconnect raises a
 * generation count so that a refresh still in flight cannot restore a deleted token. Where both
 * locks are involved, storeMu is taken before mu.
 */
#include "internal/googleauth/googleauth.h"

#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/text.h"
#include "internal/applog/applog.h"
#include "internal/randhex/randhex.h"

namespace zz::googleauth {

namespace oauth2 = platform::oauth2;
using namespace std::chrono_literals;

namespace {

// Written as the expiry of a token that has none; Load recognises the year and turns it back into
// no expiry.
constexpr const char* kZeroTime = "0001-01-01T00:00:00Z";
constexpr auto kCallbackWait = 180s;
// A refresh or an exchange never hangs the Google calls queued behind it.
constexpr oauth2::RequestLimits kTokenLimits{std::chrono::seconds(60), std::chrono::seconds(10)};

// A variable that is set but empty counts as unset and gives the fallback.
std::string envOr(const char* name, std::string fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::move(fallback);
}

// A token endpoint's refusal with its own words, error and description,
// made safe to show; nothing else of its body.
Error tokenEndpointError(const Error& e) {
  // Null for errors that are not a refusal by the endpoint, such as a failed connection; those
  // pass through unchanged.
  const auto* why = e.As<oauth2::TokenRejection>();
  if (!why || why->error.empty()) return e;
  // An error of invalid_grant with the description Bad Request becomes "invalid_grant: Bad
  // Request"; without a description the colon is left out too.
  std::string words = why->error + (why->description.empty() ? "" : ": " + why->description);
  return e.WrapAs(e.Message() + ": " + applog::sanitizeForLog(words));
}

// A missing key or a value of another type gives an empty string, so malformed JSON fields cannot
// throw here.
std::string textOf(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Wraps the refreshing source: hands each token it has not seen before to
// save, synchronously and under its lock (the first lock of the chain's
// writes: then storeMu, then mu).
class SavingTokenSource final : public oauth2::TokenSource {
 public:
  // last is the access token the chain starts from, so that handing that one out does not trigger
  // a write.
  SavingTokenSource(std::shared_ptr<oauth2::TokenSource> src, std::function<void(const googleauth::Token&)> save,
                    std::string last)
      : src_(std::move(src)), save_(std::move(save)), last_(std::move(last)) {}

  Result<googleauth::Token> Token(const Context& ctx) override {
    // Asked before the lock is taken, so mu_ is not held during a network refresh.
    auto t = src_->Token(ctx);
    if (!t) return tokenEndpointError(t.error());
    std::lock_guard lock(mu_);
    if (t->AccessToken != last_) {
      // Set before saving, so a token is offered to save_ once even if the write fails. Starting
      // from A, the sequence A, B, B leads to a single save, of B.
      last_ = t->AccessToken;
      save_(*t);
    }
    return t;
  }

 private:
  const std::shared_ptr<oauth2::TokenSource> src_;
  const std::function<void(const googleauth::Token&)> save_;
  std::mutex mu_;  // guards last_ and serialises save_
  std::string last_;
};

// Sends each request with the source's current access token.
class AuthorizedClient final : public platform::HttpClient {
 public:
  AuthorizedClient(std::shared_ptr<oauth2::TokenSource> src, std::shared_ptr<platform::HttpClient> base)
      : src_(std::move(src)), base_(std::move(base)) {}

  Result<platform::HttpResponse> Do(const Context& ctx, const platform::HttpRequest& req) override {
    // Without a token the error is returned and the request is not sent.
    Token t = TRY(src_->Token(ctx));
    platform::HttpRequest r = req;
    // Header names ignore case, so a caller's own authorization header is removed in whatever
    // spelling; otherwise the request would carry two.
    std::erase_if(r.headers, [](const auto& h) { return base::EqualFold(h.first, "Authorization"); });
    r.headers.emplace_back("Authorization", "Bearer " + t.AccessToken);
    return base_->Do(ctx, r);
  }

 private:
  const std::shared_ptr<oauth2::TokenSource> src_;
  const std::shared_ptr<platform::HttpClient> base_;
};

// The callback's page and outcome, the state checked first.
oauth2::CallbackJudge judge(std::string expectedState) {
  return [expected = std::move(expectedState)](const platform::QueryValues& q) -> oauth2::CallbackAnswer {
    // Pairs the page shown in the browser with the reason kept for the program. The success answer
    // below has an empty reason.
    auto refuse = [&](const char* page, std::string why) {
      return oauth2::CallbackAnswer{{400, "text/plain; charset=utf-8", page, {}}, {q, std::move(why)}};
    };
    if (!base::ConstantTimeEqual(q.First("state"), expected)) {
      // Not this sign-in's redirect: refused, and the genuine one is still awaited.
      auto a = refuse("state mismatch", "oauth state mismatch");
      a.decides = false;
      return a;
    }
    // Checked before the code: a denied sign-in brings no code, and would otherwise be reported as
    // a missing one.
    if (std::string denied = q.First("error"); !denied.empty()) {
      return refuse("authorization denied", "google denied authorization: " + denied);
    }
    if (q.First("code").empty()) return refuse("missing authorization code", "no authorization code in callback");
    return {{200,
             "text/html; charset=utf-8",
             "<html><body>Google account connected. You can close this tab and return to Zedizedu.</body></html>",
             {}},
            {q, ""}};
  };
}

}  // namespace

// Fixed at build time by a macro; used when the environment gives no value.
std::string DefaultClientID() { return ZZ_GOOGLE_OAUTH_CLIENT_ID; }
std::string DefaultClientSecret() { return ZZ_GOOGLE_OAUTH_CLIENT_SECRET; }

// The two variables fall back separately, so setting one of them combines it with the built-in
// value of the other. Set both to use another client.
ClientCredentials ClientFromEnv() {
  return {envOr("GOOGLE_OAUTH_CLIENT_ID", DefaultClientID()),
          envOr("GOOGLE_OAUTH_CLIENT_SECRET", DefaultClientSecret())};
}

std::vector<std::string> SignInScopes() {
  const std::string api = "https://www.googleapis.com/auth/";
  // A plain OpenID Connect scope, which asks for an ID token; unlike the names below it takes no
  // address prefix.
  std::vector<std::string> out{"openid"};
  for (const char* s : {"drive", "documents", "tasks", "calendar.events", "calendar.readonly", "userinfo.email",
                        "userinfo.profile", "contacts.readonly", "contacts.other.readonly", "meetings.space.readonly",
                        "spreadsheets.readonly", "presentations.readonly"}) {
    out.push_back(api + s);
  }
  return out;
}

KeyringTokenStore::KeyringTokenStore(std::shared_ptr<platform::SecretStore> secrets, std::string Entry)
    : secrets_(std::move(secrets)), service_(Entry.empty() ? kDefaultEntry : std::move(Entry)) {}

// Stores the token as one JSON object. The access token and expiry are written even when empty,
// the other fields just when they have a value. Of the extra fields id_token alone is kept,
// because IDToken needs it after a restart.
Result<> KeyringTokenStore::Save(const Token& t) {
  Json j{{"access_token", t.AccessToken}};
  base::SetIfNotEmpty(j, "token_type", t.TokenType);
  base::SetIfNotEmpty(j, "refresh_token", t.RefreshToken);
  j["expiry"] = t.Expiry ? FormatRFC3339(*t.Expiry, false, base::Fraction::kNanosTrimmed) : kZeroTime;
  if (t.ExpiresIn != 0) j["expires_in"] = t.ExpiresIn;
  base::SetIfNotEmpty(j, "id_token", t.ExtraText("id_token"));
  return secrets_->Write(service_, kTokenAccount, DumpJson(j));
}

// Turns the stored JSON back into a token. A missing entry, broken JSON or an unreadable expiry is
// an error, while a text field that is absent or of the wrong type is read as empty.
Result<Token> KeyringTokenStore::Load() {
  std::string raw = TRY(secrets_->Read(service_, kTokenAccount));
  auto j = ParseJson(raw);
  if (!j) return j.error().Wrap("failed to unmarshal stored token");
  if (!j->is_object()) return Error("not a JSON object").Wrap("failed to unmarshal stored token");
  Token t;
  t.AccessToken = textOf(*j, "access_token");
  t.TokenType = textOf(*j, "token_type");
  t.RefreshToken = textOf(*j, "refresh_token");
  std::string expiry = textOf(*j, "expiry");
  // Year 1 (the zero time) lies outside the clock's range: no expiry.
  if (!expiry.empty() && !base::HasPrefix(expiry, "0001-")) {
    auto when = ParseRFC3339(expiry);
    if (!when) return when.error().Wrap("failed to unmarshal stored token");
    t.Expiry = *when;
  }
  if (auto it = j->find("expires_in"); it != j->end() && it->is_number_integer()) t.ExpiresIn = it->get<std::int64_t>();
  // Put back under Extra, where ExtraText finds it just as on a token fresh from the exchange.
  if (j->contains("id_token")) t.Extra = Json{{"id_token", textOf(*j, "id_token")}};
  return t;
}

// An entry that does not exist counts as deleted, so disconnecting twice succeeds.
Result<> KeyringTokenStore::Delete() {
  auto r = secrets_->Delete(service_, kTokenAccount);
  if (!r && r.error().Is(platform::ErrSecretNotFound)) return {};
  return r;
}

SystemBrowserLauncher::SystemBrowserLauncher(std::shared_ptr<platform::UrlOpener> opener)
    : opener_(std::move(opener)) {}

// A failure to open the browser is dropped; Connect then waits until its time runs out or its
// context ends.
void SystemBrowserLauncher::OpenURL(const Context&, const std::string& url) { (void)opener_->Open(url); }

// The email key is present even when empty, whereas name and picture are left out.
void to_json(Json& j, const UserInfo& u) {
  j = Json{{"email", u.email}};
  base::SetIfNotEmpty(j, "name", u.name);
  base::SetIfNotEmpty(j, "picture", u.picture);
}

// Held by shared pointer so that the save callback in the token chain can refer to it weakly and
// find out whether the service still exists.
struct Service::State {
  // Guards config, token, tokenSource, disconnecting and gen. Never held
  // while storeMu is taken.
  mutable std::shared_mutex mu;
  oauth2::Config config;
  std::optional<googleauth::Token> token;  // from this run's Connect
  // Null until first needed, and again after Connect or Disconnect, which makes the next call
  // build a chain from the current token.
  std::shared_ptr<oauth2::TokenSource> tokenSource;
  // A count and not a flag, because several Disconnect calls may overlap.
  int disconnecting = 0;
  std::uint64_t gen = 0;  // raised by every Disconnect

  // Held around every write to and deletion from store; taken before mu.
  std::mutex storeMu;

  std::shared_ptr<TokenStore> store;
  std::shared_ptr<BrowserLauncher> launcher;
  googlehttp::Endpoints endpoints;
  std::shared_ptr<platform::HttpClient> http;         // under the authorised clients
  std::shared_ptr<platform::HttpClient> tokenHttp;    // the exchange
  std::shared_ptr<platform::HttpClient> refreshHttp;  // tokenHttp, retried as idempotent
  googlehttp::Timing timing;

  oauth2::Clock clock() const {
    // Copies the function, so the clock does not depend on this State staying alive.
    return [now = timing.now] { return now(); };
  }

  // Writes a refreshed token back, unless a Disconnect began since the
  // source was built (gen moved on) or is under way.
  void persistRefreshed(std::uint64_t builtIn, const googleauth::Token& t) {
    // Held from the check to the end of the save. Disconnect raises gen first and then needs this
    // lock to delete, so either the check sees the new gen and nothing is written, or the save
    // finishes first and the deletion removes it.
    std::lock_guard storeLock(storeMu);
    {
      // Released before the save, so a slow store does not hold up those who need mu.
      std::shared_lock lock(mu);
      if (builtIn != gen || disconnecting > 0) return;
    }
    (void)store->Save(t);  // the token stays usable in memory
  }
};

Service::Service(ClientCredentials client, std::vector<std::string> scopes, std::shared_ptr<TokenStore> store,
                 std::shared_ptr<BrowserLauncher> launcher, ServiceOptions options)
    : s_(std::make_shared<State>()) {
  // The redirect address stays empty here, because its port is not known until Connect has opened
  // a listener.
  s_->config = oauth2::Config{std::move(client.ID),
                              std::move(client.Secret),
                              {options.endpoints.AuthURL, options.endpoints.TokenURL},
                              "",
                              std::move(scopes)};
  s_->store = std::move(store);
  s_->launcher = std::move(launcher);
  s_->endpoints = std::move(options.endpoints);
  s_->http = options.http ? std::move(options.http) : platform::NewHttpClient();
  s_->tokenHttp = options.tokenHttp ? std::move(options.tokenHttp) : platform::NewHttpClient();
  s_->timing = std::move(options.timing);
  // Built last, since it takes the tokenHttp and timing set above.
  s_->refreshHttp = std::make_shared<googlehttp::RetryTransport>(s_->tokenHttp, true, s_->timing);
}

Service::~Service() = default;

std::unique_ptr<Service> NewServiceFromEnv(std::shared_ptr<TokenStore> store, std::shared_ptr<BrowserLauncher> launcher,
                                           ServiceOptions options) {
  return std::make_unique<Service>(ClientFromEnv(), SignInScopes(), std::move(store), std::move(launcher),
                                   std::move(options));
}

bool Service::Configured() const {
  std::shared_lock lock(s_->mu);
  return !s_->config.ClientID.empty() && !s_->config.ClientSecret.empty();
}

// Tells whether a token is at hand, in memory or from an earlier run in the store; it does not ask
// Google whether the token still works. During a Disconnect the stored token is ignored, as it is
// about to go.
bool Service::Connected() const {
  {
    std::shared_lock lock(s_->mu);
    if (s_->token) return true;
    if (s_->disconnecting > 0) return false;
  }
  // Read with mu released, so a slow store does not block others.
  return static_cast<bool>(s_->store->Load());
}

Result<> Service::Connect(const Context& ctx) {
  if (!Configured()) {
    return Error(
        "no Google OAuth client configured: set GOOGLE_OAUTH_CLIENT_ID and GOOGLE_OAUTH_CLIENT_SECRET (create these "
        "in Google Cloud Console first)");
  }
  // Ties the redirect to this sign-in: it goes out in the address and judge compares it with what
  // comes back.
  auto state = randhex::Generate(16);
  if (!state) return state.error().Wrap("failed to generate OAuth state");
  // Port 0 lets the system choose a free one. Listening starts before the browser opens, so a
  // quick redirect finds the listener ready.
  auto cb = oauth2::CallbackListener::Listen({0}, "/callback", judge(*state));
  if (!cb) return cb.error().Wrap("failed to start local OAuth callback listener");
  oauth2::Config config;
  {
    std::unique_lock lock(s_->mu);
    s_->config.RedirectURL = fmt::format("http://127.0.0.1:{}/callback", (*cb)->Port());
    // Copied under the lock because the exchange must name the same redirect address as the
    // consent page, even if another Connect has since put its own port into the shared config.
    config = s_->config;
  }
  auto pkce = TRY(oauth2::NewPKCE());
  // Offline access with a forced consent page makes Google issue a refresh token also to a user
  // who agreed before. The address carries the challenge; the verifier stays here until the
  // exchange proves that the same program began the sign-in.
  std::string url = oauth2::AuthCodeURL(config, *state,
                                        {{"access_type", "offline"},
                                         {"prompt", "consent"},
                                         {"code_challenge_method", pkce.Method},
                                         {"code_challenge", pkce.Challenge}});
  s_->launcher->OpenURL(ctx, url);
  auto sleep = [timing = s_->timing](const Context& c, std::chrono::nanoseconds d) {
    // The cast truncates: 1.5 ms becomes 1 ms, and less than 1 ms becomes 0.
    return timing.sleep(c, std::chrono::duration_cast<std::chrono::milliseconds>(d));
  };
  auto q = (*cb)->Wait(ctx, kCallbackWait, sleep);
  if (!q) {
    if (q.error().Is(oauth2::ErrCallbackTimedOut)) {
      return Errorf("timed out waiting for Google sign-in ({})", FormatDuration(kCallbackWait));
    }
    return q.error();
  }
  auto t =
      oauth2::Exchange(ctx, *s_->tokenHttp, config, q->First("code"), pkce.Verifier, s_->timing.now(), kTokenLimits);
  if (!t) return tokenEndpointError(t.error()).Wrap("failed to exchange authorization code");
  {
    std::lock_guard storeLock(s_->storeMu);
    // Saved before the state in memory changes, so when this fails Connect reports an error and
    // any earlier token there is still in use.
    if (auto saved = s_->store->Save(*t); !saved) return saved.error().Wrap("failed to persist Google token");
  }
  std::unique_lock lock(s_->mu);
  s_->token = std::move(*t);
  // The old chain would go on refreshing with the previous account's token.
  s_->tokenSource.reset();
  return {};
}

// Clears memory first and deletes from the store second, with mu released in between because
// storeMu may not be taken under it. The result is that of the deletion; memory is cleared
// whatever it says.
Result<> Service::Disconnect() {
  {
    std::unique_lock lock(s_->mu);
    s_->token.reset();
    s_->tokenSource.reset();
    // Keeps tokenSource and Connected from picking up the stored token between here and its
    // deletion.
    ++s_->disconnecting;
    ++s_->gen;
  }
  Result<> deleted;
  {
    std::lock_guard storeLock(s_->storeMu);
    deleted = s_->store->Delete();
  }
  std::unique_lock lock(s_->mu);
  // Lowered after a failed deletion too, or no stored token could be used again in this run.
  --s_->disconnecting;
  return deleted;
}

// Returns the shared chain, building it on first use. A token from this run's Connect goes before
// the stored one, and with neither the error says that no account is connected.
Result<std::shared_ptr<oauth2::TokenSource>> Service::tokenSource() {
  {
    std::shared_lock lock(s_->mu);
    if (s_->tokenSource) return s_->tokenSource;
  }
  std::unique_lock lock(s_->mu);
  // Looked at again because another thread may have built the chain between the two locks; two
  // chains would refresh independently.
  if (s_->tokenSource) return s_->tokenSource;
  googleauth::Token start;
  if (s_->token) {
    start = *s_->token;
  } else {
    if (s_->disconnecting > 0) return Error("no Google account connected: disconnecting");
    auto loaded = s_->store->Load();
    if (!loaded) return loaded.error().Wrap("no Google account connected");
    start = std::move(*loaded);
  }
  auto refresher = std::make_shared<oauth2::RefreshTokenSource>(s_->config, s_->refreshHttp, start.RefreshToken,
                                                                s_->clock(), kTokenLimits);
  // State owns the chain and the chain owns the callback, so a shared pointer here would form a
  // cycle and State would not be freed.
  std::weak_ptr<State> weak = s_;
  auto saving = std::make_shared<SavingTokenSource>(
      refresher,
      [weak, gen = s_->gen](const googleauth::Token& t) {
        if (auto s = weak.lock()) s->persistRefreshed(gen, t);
      },
      start.AccessToken);
  // Moves from start, so it has to follow the uses of its refresh and access tokens above.
  s_->tokenSource = std::make_shared<oauth2::ReuseTokenSource>(std::move(start), saving, s_->clock());
  return s_->tokenSource;
}

// The client holds the chain itself and can outlive a Disconnect; a token it refreshes after that
// is not written to the store, because gen has moved on.
Result<std::shared_ptr<platform::HttpClient>> Service::HTTPClient(const Context&) {
  auto src = TRY(tokenSource());
  return std::shared_ptr<platform::HttpClient>(std::make_shared<AuthorizedClient>(std::move(src), s_->http));
}

Result<Token> Service::Token(const Context& ctx) {
  auto src = TRY(tokenSource());
  return src->Token(ctx);
}

Result<std::string> Service::IDToken(const Context& ctx) {
  auto t = Token(ctx);
  if (!t) return t.error().Wrap("failed to refresh Google token");
  // Comes from the current token, possibly a refreshed one. It is empty when that token's response
  // brought no ID token, and the message then asks for a new sign-in.
  std::string id = t->ExtraText("id_token");
  if (id.empty()) {
    return Error(
        "no Google ID token available -- reconnect your Google account (Settings -> Google Account) to enable "
        "Zedizedu AI");
  }
  return id;
}

Result<UserInfo> Service::GetUserInfo(const Context& ctx) {
  auto client = TRY(HTTPClient(ctx));
  const std::string url = s_->endpoints.UserInfoURL;
  auto resp = googlehttp::Do(ctx, *client, [&]() -> Result<platform::HttpRequest> {
    platform::HttpRequest r;
    r.url = url;
    // An empty address is reported as an error here instead of being sent as a request.
    if (url.empty()) return Error("no user-info address").Wrap("failed to build request");
    return r;
  });
  if (!resp) return resp.error().Wrap("failed to fetch user info");
  // Any status from 200 to 299 is accepted; for others the body goes into the error, as it usually
  // gives the reason.
  if (resp->status < 200 || resp->status > 299) {
    return Errorf("userinfo API returned HTTP {}: {}", resp->status, resp->body);
  }
  auto j = ParseJson(resp->body);
  if (!j) return j.error().Wrap("failed to decode user info");
  if (!j->is_object()) return Error("not a JSON object").Wrap("failed to decode user info");
  // Fields missing from the reply become empty strings and not errors.
  return UserInfo{textOf(*j, "email"), textOf(*j, "name"), textOf(*j, "picture")};
}

}  // namespace zz::googleauth
