#pragma once
// The OAuth 2.0 authorization-code flow of an installed application, with
// PKCE (S256) and a loopback redirect, shared by every sign-in of the
// program: the consent page's address, the one-shot callback listener, the
// code exchange and the refresh grant (form posts through an HttpClient the
// caller gives), the token with its validity, and token sources that refresh
// one caller at a time. It logs nothing and never puts a token, a code or a
// token endpoint's body into an error text.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/pool.h"
#include "base/timefmt.h"
#include "base/url_escape.h"
#include "platform/http_client.h"
#include "platform/loopback_server.h"

namespace zz::platform::oauth2 {

using Clock = std::function<SysTime()>;
// The system clock.
SysTime SystemNow();

// n bytes from the system's secure random source.
Result<std::string> RandomBytes(std::size_t n);
// n random bytes as base64url without padding; "generate random value: %w"
// when the random source fails.
Result<std::string> RandomToken(std::size_t n);

// A code verifier of 32 random bytes (43 characters of base64url) and its
// S256 challenge, base64url of its SHA-256 (RFC 7636).
struct PKCE {
  std::string Verifier;
  std::string Challenge;
  std::string Method = "S256";
};
Result<PKCE> NewPKCE();
std::string S256Challenge(std::string_view verifier);

struct Endpoint {
  std::string AuthURL;
  std::string TokenURL;
};

// One OAuth client. The client secret travels as a form parameter.
struct Config {
  std::string ClientID;
  std::string ClientSecret;  // empty for a public client
  Endpoint endpoint;
  std::string RedirectURL;
  std::vector<std::string> Scopes;
};

using Params = std::vector<std::pair<std::string, std::string>>;
// The consent page: AuthURL with response_type=code, client_id,
// redirect_uri (when set), scope (the scopes joined by blanks, when any),
// state (when not empty) and the extra parameters, form-encoded with the
// keys in ascending byte order.
std::string AuthCodeURL(const Config& config, std::string_view state, const Params& extra);

struct Token {
  std::string AccessToken;
  std::string TokenType;
  std::string RefreshToken;
  std::optional<SysTime> Expiry;  // none: it does not expire
  std::int64_t ExpiresIn = 0;     // the reply's expires_in, in seconds
  Json Extra = Json::object();    // the rest of the reply: id_token, scope, ...

  // An access token that does not expire, or has more than 10 s left.
  bool Valid(SysTime now) const;
  // The extra value as text, or empty when it is absent or not text.
  std::string ExtraText(std::string_view key) const;
};

// Why a token endpoint refused: the detail of a "token request rejected"
// error. error and description are the endpoint's own words (untrusted).
struct TokenRejection {
  int status = 0;
  std::string error;
  std::string description;
};

struct RequestLimits {
  std::chrono::milliseconds timeout{30000};  // the whole exchange
  std::chrono::milliseconds connectTimeout{10000};
};

// POSTs the form to a token endpoint (Accept: application/json, no
// redirects, at most 1 MiB read) and reads the reply as a token whose expiry
// is now + expires_in (none when expires_in is below 1). Fails with "token
// request failed: %w", "read token response: %w", "token request rejected
// (HTTP %d)" (a TokenRejection detail; the body is not shown), "token
// response was not JSON: %w" or "token response had no access token".
Result<Token> PostTokenForm(const Context& ctx, HttpClient& http, const std::string& url, const base::FormValues& form,
                            SysTime now, RequestLimits limits = {});
// The authorization-code grant with the PKCE verifier.
Result<Token> Exchange(const Context& ctx, HttpClient& http, const Config& config, std::string_view code,
                       std::string_view verifier, SysTime now, RequestLimits limits = {});
// The refresh-token grant. A reply without a refresh token keeps the one
// given.
Result<Token> Refresh(const Context& ctx, HttpClient& http, const Config& config, std::string_view refreshToken,
                      SysTime now, RequestLimits limits = {});

class TokenSource {
 public:
  virtual ~TokenSource() = default;
  virtual Result<oauth2::Token> Token(const Context& ctx) = 0;
};

// Calls the refresh grant each time it is asked, with the refresh token it
// last got.
class RefreshTokenSource final : public TokenSource {
 public:
  RefreshTokenSource(Config config, std::shared_ptr<HttpClient> http, std::string refreshToken, Clock now,
                     RequestLimits limits = {});
  Result<oauth2::Token> Token(const Context& ctx) override;

 private:
  const Config config_;
  const std::shared_ptr<HttpClient> http_;
  const Clock now_;
  const RequestLimits limits_;
  // Guards refreshToken_. Leaf lock, never held across the request.
  std::mutex mu_;
  std::string refreshToken_;
};

// Hands out the token it holds while that is valid, else the next token of
// inner. One caller at a time asks inner; the others wait (each as long as
// its own context lives) and then get what that caller got.
class ReuseTokenSource final : public TokenSource {
 public:
  ReuseTokenSource(oauth2::Token start, std::shared_ptr<TokenSource> inner, Clock now);
  Result<oauth2::Token> Token(const Context& ctx) override;

 private:
  const std::shared_ptr<TokenSource> inner_;
  const Clock now_;
  // Held across inner's refresh, so concurrent callers wait for one; the
  // outermost lock of a token source chain.
  ContextMutex refreshing_;
  // Guards current_, so that a valid token is read without waiting for the
  // refresh lock. Taken inside refreshing_, never across a refresh.
  std::shared_mutex mu_;
  oauth2::Token current_;
};

// The loopback end of the redirect.

// What one callback request gets: its page, and the outcome it offers (the
// query values, or the reason it was refused). Only the first outcome
// counts; later requests still get their pages. A request that is not the
// sign-in's own (its state does not match: any local program or page can
// reach the port) offers none, so the listener goes on waiting for the
// genuine redirect.
struct CallbackResult {
  QueryValues query;
  std::string refusal;  // empty: accepted
};
struct CallbackAnswer {
  LoopbackReply page;
  CallbackResult result;
  bool decides = true;  // false: the page only, the wait goes on
};
using CallbackJudge = std::function<CallbackAnswer(const QueryValues& query)>;

// Waits with a timer: d passes (or less when ctx ends first); then ctx's
// error. Tests replace it to let time pass at once.
using Sleep = std::function<Result<>(const Context& ctx, std::chrono::nanoseconds d)>;

inline constexpr Sentinel ErrCallbackTimedOut{"timed out waiting for the sign-in callback"};

class CallbackListener {
 public:
  // Listens on 127.0.0.1 at the first of ports that can be had (0: any free
  // one), serving path. Every page goes out with "Cache-Control: no-store"
  // and "Referrer-Policy: no-referrer", so the address with its code is
  // neither kept nor passed on. Fails with the last port's failure.
  static Result<std::unique_ptr<CallbackListener>> Listen(const std::vector<int>& ports, std::string path,
                                                          CallbackJudge judge, LoopbackOptions options = {});
  ~CallbackListener();

  // "http://127.0.0.1:<port><path>".
  const std::string& RedirectURI() const { return redirect_; }
  int Port() const;
  // The first outcome: its query values or its refusal; ErrCallbackTimedOut
  // when timeout passes first; the context's error when ctx ends first.
  Result<QueryValues> Wait(const Context& ctx, std::chrono::nanoseconds timeout, const Sleep& sleep = {});
  // Shuts the server down, waiting at most the options' stopGrace (5 s
  // unless the caller chose otherwise) for requests being served; the port
  // then refuses connections.
  void Close();

 private:
  using Slot = BoundedQueue<CallbackResult>;
  CallbackListener(std::unique_ptr<LoopbackServer> server, std::shared_ptr<Slot> slot, std::string redirect);
  std::unique_ptr<LoopbackServer> server_;
  std::shared_ptr<Slot> slot_;
  std::string redirect_;
};

}  // namespace zz::platform::oauth2
