// The browser sign-in: the server's own sign-in page, the authorisation
// code on a short-lived loopback listener, and its exchange for tokens.
#include <fmt/format.h>

#include "base/digest.h"
#include "base/text.h"
#include "internal/randhex/randhex.h"
#include "internal/synchub/connectors/homeassistant/homeassistant.h"

namespace zz::synchub::connectors::homeassistant {

namespace {

namespace oauth2 = platform::oauth2;

enum class Redirect { kCancelled, kCode, kNoCode };

// What a redirect with the right state says; an error wins over a code.
Redirect classify(const platform::QueryValues& q) {
  if (!q.First("error").empty()) return Redirect::kCancelled;
  if (!q.First("code").empty()) return Redirect::kCode;
  return Redirect::kNoCode;
}

platform::LoopbackReply plain(int status, std::string text) {
  platform::LoopbackReply r;
  r.status = status;
  r.body = std::move(text);
  return r;
}

}  // namespace

oauth2::CallbackJudge callbackHandler(std::string expectedState) {
  return [expected = std::move(expectedState)](const platform::QueryValues& q) {
    oauth2::CallbackAnswer a;
    if (!base::ConstantTimeEqual(q.First("state"), expected)) {
      a.page = plain(400, "This sign-in link has expired. Start again from the app.");
      a.decides = false;
      return a;
    }
    a.result.query = q;
    switch (classify(q)) {
      case Redirect::kCancelled:
        a.page = plain(400, "Sign-in cancelled. You can close this tab.");
        break;
      case Redirect::kCode:
        a.page.status = 200;
        a.page.contentType = "text/html; charset=utf-8";
        a.page.body =
            "<html><body>Home Assistant is connected. You can close this tab and return to the app.</body></html>";
        break;
      case Redirect::kNoCode:
        a.page = plain(400, "No sign-in code arrived. Start again from the app.");
        break;
    }
    return a;
  };
}

Result<Credentials> Service::SignIn(const Context& ctx, std::string_view baseURL, bool allowLAN,
                                    const BrowserOpener& open) {
  const std::string base = appliances::TrimTrailingSlashes(base::TrimSpace(baseURL));
  if (base.empty()) return Error("home assistant address is required");
  TRY(clientBuild_(base, allowLAN));  // only the address check; no request yet

  // The state is drawn first, so that the listener never compares a request
  // against an empty one.
  std::string state = TRY(randhex::Generate(16));
  platform::LoopbackOptions serving;
  serving.headerTimeout = kCallbackHeaderTimeout;
  serving.stopGrace = kCallbackStopGrace;
  auto listener = oauth2::CallbackListener::Listen({0}, kCallbackPath, callbackHandler(state), serving);
  if (!listener) return listener.error().Wrap("start the local sign-in listener");
  // Closed on every way out from here, the port with it.
  std::unique_ptr<oauth2::CallbackListener> cb = std::move(*listener);
  struct CloseOnExit {
    oauth2::CallbackListener& l;
    ~CloseOnExit() { l.Close(); }
  } closing{*cb};

  const std::string clientID = fmt::format("http://127.0.0.1:{}/", cb->Port());
  const std::string redirect = clientID + "callback";
  const std::string authorize =
      base + "/auth/authorize?" +
      base::EncodeForm(
          {{"client_id", {clientID}}, {"redirect_uri", {redirect}}, {"response_type", {"code"}}, {"state", {state}}});
  open(ctx, authorize);

  const auto wait = signInTimeout_.count() > 0 ? std::chrono::nanoseconds(signInTimeout_)
                                               : std::chrono::nanoseconds(kDefaultSignInTimeout);
  auto got = cb->Wait(ctx, wait);
  if (!got) {
    if (got.error().Is(oauth2::ErrCallbackTimedOut)) return Error(ErrSignInTimedOut);
    return got.error();
  }
  switch (classify(*got)) {
    case Redirect::kCancelled:
      return Error(ErrSignInCancelled);
    case Redirect::kNoCode:
      return Error(ErrNoSignInCode);
    case Redirect::kCode:
      break;
  }
  cb->Close();  // nothing more arrives; the exchange needs no listener

  Credentials c;
  c.BaseURL = base;
  c.AllowHomeHubLAN = allowLAN;
  c.ClientID = clientID;
  auto tok = postToken(
      ctx, {{"grant_type", {"authorization_code"}}, {"code", {got->First("code")}}, {"client_id", {clientID}}}, c);
  if (!tok) return tok.error().Wrap("finish the Home Assistant sign-in");
  if (tok->refresh_token.empty()) return Error(ErrNoRefreshToken);
  c.AccessToken = tok->access_token;
  c.RefreshToken = tok->refresh_token;
  c.ExpiresAt = expiry(tok->expires_in);
  return verifyAndSave(ctx, std::move(c));
}

}  // namespace zz::synchub::connectors::homeassistant
