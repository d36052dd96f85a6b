/*
 * Carries out the OAuth 2.0 authorization code flow with PKCE and renews the tokens it yields.
 * AuthCodeURL builds the address for the browser, CallbackListener catches the redirect on a
 * loopback port, and Exchange trades the code and the verifier for a token. Exchange and Refresh
 * share PostTokenForm, which turns a reply into a Token or an error. ReuseTokenSource hands out
 * the token it holds while that is valid and otherwise asks an inner source, such as
 * RefreshTokenSource, one caller at a time.
 */
#include "platform/oauth2.h"

#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/text.h"

namespace zz::platform::oauth2 {

// The clock the token sources fall back on when they are given an empty one.
SysTime SystemNow() { return std::chrono::system_clock::now(); }

Result<std::string> RandomBytes(std::size_t n) {
  std::string out(n, '\0');
  std::size_t got = 0;
  while (got < n) {
    // getrandom may deliver fewer bytes than asked, so the loop goes on from got; an interruption
    // by a signal is retried and not reported.
    ssize_t r = ::getrandom(out.data() + got, n - got, 0);
    if (r < 0) {
      if (errno == EINTR) continue;
      return Errorf("random source: {}", std::strerror(errno));
    }
    got += static_cast<std::size_t>(r);
  }
  return out;
}

// n counts the random bytes, not the characters: the encoded text is about a third longer.
Result<std::string> RandomToken(std::size_t n) {
  auto raw = RandomBytes(n);
  if (!raw) return raw.error().Wrap("generate random value");
  return base::Base64URLEncode(*raw);
}

// Hashes the verifier's text as it is sent, not the bytes it encodes, because the server repeats
// the hash over the code_verifier it receives.
std::string S256Challenge(std::string_view verifier) { return base::Base64URLEncode(base::Sha256(verifier)); }

Result<PKCE> NewPKCE() {
  PKCE p;
  // 32 bytes make 43 Base64 characters before any padding, the shortest verifier PKCE allows.
  p.Verifier = TRY(RandomToken(32));
  p.Challenge = S256Challenge(p.Verifier);
  return p;
}

std::string AuthCodeURL(const Config& config, std::string_view state, const Params& extra) {
  base::FormValues v;
  v["response_type"] = {"code"};
  v["client_id"] = {config.ClientID};
  if (!config.RedirectURL.empty()) v["redirect_uri"] = {config.RedirectURL};
  if (!config.Scopes.empty()) {
    std::string scope;
    for (const auto& sc : config.Scopes) scope += (scope.empty() ? "" : " ") + sc;
    v["scope"] = {scope};
  }
  if (!state.empty()) v["state"] = {std::string(state)};
  // Set last, so an extra parameter replaces one of the same name above. The PKCE challenge must
  // come in this way, as nothing here adds it.
  for (const auto& [k, val] : extra) v[k] = {val};
  const std::string& base = config.endpoint.AuthURL;
  // An AuthURL that already has a query is continued with "&" instead of a second "?".
  return base + (base.find('?') == std::string::npos ? "?" : "&") + base::EncodeForm(v);
}

bool Token::Valid(SysTime now) const {
  if (AccessToken.empty()) return false;
  // Counts a token as expired 10 seconds early, so that it does not run out on its way to a
  // server: one expiring at 12:00:00 is refused from 11:59:50 on. A token without an expiry stays
  // valid.
  return !Expiry || now < *Expiry - std::chrono::seconds(10);
}

std::string Token::ExtraText(std::string_view key) const {
  // Extra holds the reply's fields that have no member of their own in Token; if it is not an
  // object, every key reads as empty.
  if (!Extra.is_object()) return "";
  auto it = Extra.find(std::string(key));
  return it != Extra.end() && it->is_string() ? it->get<std::string>() : "";
}

namespace {

constexpr std::size_t kMaxTokenReply = 1 << 20;

// A missing field and one of another type both read as empty, so a null refresh_token counts as
// none.
std::string textField(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// expires_in as a number, or as a number in a string as some servers send it.
std::int64_t expiresIn(const Json& j) {
  // Zero stands for no usable lifetime, and PostTokenForm then sets no expiry.
  auto it = j.find("expires_in");
  if (it == j.end()) return 0;
  if (it->is_number_integer()) return it->get<std::int64_t>();
  if (it->is_number()) return static_cast<std::int64_t>(it->get<double>());
  if (it->is_string()) {
    std::int64_t n = 0;
    for (char c : it->get<std::string>()) {
      // Any character but a digit voids the whole value: "3600" gives 3600, while "-1" and "1.5"
      // give 0.
      if (c < '0' || c > '9') return 0;
      n = n * 10 + (c - '0');
      // Checked after each digit, which keeps n small enough that the next multiplication by 10
      // cannot overflow.
      if (n > (std::int64_t{1} << 40)) return 0;
    }
    return n;
  }
  return 0;
}

}  // namespace

Result<Token> PostTokenForm(const Context& ctx, HttpClient& http, const std::string& url, const base::FormValues& form,
                            SysTime now, RequestLimits limits) {
  HttpRequest req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"Accept", "application/json"}};
  req.body = base::EncodeForm(form);
  req.timeout = limits.timeout;
  req.connectTimeout = limits.connectTimeout;
  // The form carries a code or a refresh token, and the client secret if there is one; a redirect
  // must not take them to another address.
  req.maxRedirects = 0;
  req.maxResponseBytes = kMaxTokenReply;
  req.maxErrorBodyBytes = kMaxTokenReply;
  auto resp = http.Do(ctx, req);
  if (!resp) {
    if (resp.error().Is(ErrResponseTooLarge)) return resp.error().Wrap("read token response");
    return resp.error().Wrap("token request failed");
  }
  if (resp->status != 200) {
    // The error text names the HTTP status alone; the server's own error and description travel in
    // the detail, and stay empty if the body is not a JSON object.
    TokenRejection why{resp->status, "", ""};
    if (auto body = ParseJson(resp->body); body && body->is_object()) {
      why.error = textField(*body, "error");
      why.description = textField(*body, "error_description");
    }
    return Errorf("token request rejected (HTTP {})", resp->status).WithDetail(why);
  }
  auto body = ParseJson(resp->body);
  if (!body) return body.error().Wrap("token response was not JSON");
  if (!body->is_object()) return Error("a JSON object is expected").Wrap("token response was not JSON");
  Token t;
  t.AccessToken = textField(*body, "access_token");
  // Trimming serves this check alone: a blank token is refused, and any other is stored exactly as
  // received.
  if (base::TrimSpace(t.AccessToken).empty()) return Error("token response had no access token");
  t.TokenType = textField(*body, "token_type");
  t.RefreshToken = textField(*body, "refresh_token");
  t.ExpiresIn = expiresIn(*body);
  // A lifetime of 0 or less leaves Expiry unset, which Token::Valid takes as not expiring.
  if (t.ExpiresIn >= 1) t.Expiry = now + std::chrono::seconds(t.ExpiresIn);
  // What is left after these are removed, an id_token for instance, becomes Extra and is read
  // through ExtraText.
  for (const char* known : {"access_token", "token_type", "refresh_token", "expires_in"}) body->erase(known);
  t.Extra = std::move(*body);
  return t;
}

namespace {

// The client identifies itself in the form body. Without a secret, as for a public client, the id
// goes alone.
void addClient(base::FormValues& form, const Config& config) {
  form["client_id"] = {config.ClientID};
  if (!config.ClientSecret.empty()) form["client_secret"] = {config.ClientSecret};
}

}  // namespace

Result<Token> Exchange(const Context& ctx, HttpClient& http, const Config& config, std::string_view code,
                       std::string_view verifier, SysTime now, RequestLimits limits) {
  base::FormValues form{{"grant_type", {"authorization_code"}},
                        {"code", {std::string(code)}},
                        {"code_verifier", {std::string(verifier)}}};
  // Must equal the redirect_uri of the authorization request; both come from the same config field
  // and both are left out when it is empty.
  if (!config.RedirectURL.empty()) form["redirect_uri"] = {config.RedirectURL};
  addClient(form, config);
  return PostTokenForm(ctx, http, config.endpoint.TokenURL, form, now, limits);
}

Result<Token> Refresh(const Context& ctx, HttpClient& http, const Config& config, std::string_view refreshToken,
                      SysTime now, RequestLimits limits) {
  base::FormValues form{{"grant_type", {"refresh_token"}}, {"refresh_token", {std::string(refreshToken)}}};
  addClient(form, config);
  Token t = TRY(PostTokenForm(ctx, http, config.endpoint.TokenURL, form, now, limits));
  // A server may leave out the refresh token when the old one stays in use; carrying it over keeps
  // the returned token complete for whoever stores it.
  if (t.RefreshToken.empty()) t.RefreshToken = std::string(refreshToken);
  return t;
}

RefreshTokenSource::RefreshTokenSource(Config config, std::shared_ptr<HttpClient> http, std::string refreshToken,
                                       Clock now, RequestLimits limits)
    : config_(std::move(config)),
      http_(std::move(http)),
      now_(now ? std::move(now) : Clock(SystemNow)),
      limits_(limits),
      refreshToken_(std::move(refreshToken)) {}

Result<Token> RefreshTokenSource::Token(const Context& ctx) {
  std::string rt;
  {
    // The lock covers the copy and not the network call, so calls are not serialized here;
    // ReuseTokenSource does that for its inner source.
    std::lock_guard lock(mu_);
    rt = refreshToken_;
  }
  if (rt.empty()) return Error("oauth2: token expired and refresh token is not set");
  oauth2::Token t = TRY(Refresh(ctx, *http_, config_, rt, now_(), limits_));
  std::lock_guard lock(mu_);
  // The server may have replaced the refresh token, and the next call must send the new one.
  refreshToken_ = t.RefreshToken;
  return t;
}

ReuseTokenSource::ReuseTokenSource(oauth2::Token start, std::shared_ptr<TokenSource> inner, Clock now)
    : inner_(std::move(inner)), now_(now ? std::move(now) : Clock(SystemNow)), current_(std::move(start)) {}

Result<Token> ReuseTokenSource::Token(const Context& ctx) {
  {
    std::shared_lock lock(mu_);
    if (current_.Valid(now_())) return current_;
  }
  // Lets one caller at a time refresh. mu_ is not held meanwhile, so the slow request below does
  // not block the validity checks of others.
  auto held = TRY(refreshing_.Lock(ctx));
  {
    std::shared_lock lock(mu_);  // another caller may have refreshed meanwhile
    if (current_.Valid(now_())) return current_;
  }
  // On failure current_ stays as it was and the next caller tries again.
  oauth2::Token next = TRY(inner_->Token(ctx));
  std::unique_lock lock(mu_);
  current_ = next;
  return next;
}

CallbackListener::CallbackListener(std::unique_ptr<LoopbackServer> server, std::shared_ptr<Slot> slot,
                                   std::string redirect)
    : server_(std::move(server)), slot_(std::move(slot)), redirect_(std::move(redirect)) {}

Result<std::unique_ptr<CallbackListener>> CallbackListener::Listen(const std::vector<int>& ports, std::string path,
                                                                   CallbackJudge judge, LoopbackOptions options) {
  // Room for one result, so the first deciding request wins. The handler shares ownership, since
  // it may still run after the listener is gone.
  auto slot = std::make_shared<Slot>(1);
  auto handler = [slot, judge = std::move(judge)](const LoopbackRequest& req) {
    CallbackAnswer a = judge(req.query);
    // The page's address holds the code and the state; these two headers keep the page out of
    // caches and its address out of Referer headers.
    a.page.headers.emplace_back("Cache-Control", "no-store");
    a.page.headers.emplace_back("Referrer-Policy", "no-referrer");
    if (a.decides) slot->TryPush(std::move(a.result));  // a full slot: an earlier request decided
    return a.page;
  };
  std::optional<Error> last;
  for (int port : ports) {
    // Listen consumes its options, so each port tried gets a copy.
    LoopbackOptions o = options;
    o.routes.push_back(LoopbackRoute{"*", path, handler});
    auto server = LoopbackServer::Listen(port, std::move(o));
    if (!server) {
      // When every port fails, the caller sees the error of the last one tried.
      last = server.error();
      continue;
    }
    // The port is asked of the server because the one passed in may be 0, for which the system
    // picks.
    std::string redirect = fmt::format("http://127.0.0.1:{}{}", (*server)->Port(), path);
    return std::unique_ptr<CallbackListener>(new CallbackListener(std::move(*server), slot, std::move(redirect)));
  }
  return last ? *last : Error("no port to listen on");
}

CallbackListener::~CallbackListener() { Close(); }

int CallbackListener::Port() const { return server_ ? server_->Port() : 0; }

Result<QueryValues> CallbackListener::Wait(const Context& ctx, std::chrono::nanoseconds timeout, const Sleep& sleep) {
  // Two contexts with separate jobs: waitCtx ends the Pop below, and timerCtx ends the sleep once
  // the Pop has returned.
  auto [waitCtx, endWait] = Context::WithCancel(ctx);
  auto [timerCtx, stopTimer] = Context::WithCancel(ctx);
  // The timer ends the wait (not ctx) when the time-out passes first.
  base::spawn([timerCtx = timerCtx, endWait = endWait, sleep, timeout] {
    auto slept = sleep ? sleep(timerCtx, timeout) : timerCtx.SleepFor(timeout);
    if (slept && !timerCtx.Done()) endWait();
  });
  auto got = slot_->Pop(waitCtx);
  // Wakes the timer, which would otherwise sleep out the rest of the time-out after the wait is
  // over.
  stopTimer();
  if (got) {
    if (!got->refusal.empty()) return Error(got->refusal);
    return std::move(got->query);
  }
  // Both a cancelled ctx and the timer end the Pop without a result; asking ctx first tells a
  // cancellation from a time-out.
  if (auto e = ctx.Err()) return *e;
  return Error(ErrCallbackTimedOut);
}

void CallbackListener::Close() {
  // Runs again from the destructor after an explicit Close; a second Shutdown does nothing.
  if (server_) server_->Shutdown();
}

}  // namespace zz::platform::oauth2
