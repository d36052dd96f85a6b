/*
 * Runs the browser sign-ins, keeps their tokens in the credential store and renews them on demand.
 * SignIn picks the Google or ChatGPT flow; each opens its callback listener first, sends the
 * browser to a URL naming that listener, waits for the redirect and trades the code for tokens.
 * The result is saved under the provider's ID, where Status and AccessToken find it later.
 * AccessToken loads, renews and saves under one lock, so callers do not spend the same refresh
 * token at once. The JSON functions define the stored form, so changing them affects sign-ins
 * already saved.
 */
#include "internal/aiproviders/signin.h"

#include <algorithm>

#include <fmt/format.h>

#include "base/digest.h"
#include "base/text.h"
#include "internal/googlehttp/endpoints.h"
#include "internal/randhex/randhex.h"

namespace zz::aiproviders {

namespace oauth2 = platform::oauth2;
using namespace std::chrono_literals;

namespace {

// Stands for "no expiry" in stored JSON. from_json recognises it by its year, so the two must
// change together.
constexpr const char* kZeroTime = "0001-01-01T00:00:00Z";
constexpr const char* kCloudPlatformScope = "https://www.googleapis.com/auth/cloud-platform";
// Includes the plan scope below, which the sign-in later insists on finding among the granted
// ones.
constexpr const char* kChatGPTScope = "openid profile email offline_access resource.invoke chatgpt.tokens.use.direct";
constexpr const char* kChatGPTPlanScope = "chatgpt.tokens.use.direct";
constexpr const char* kChatGPTAuthorize = "https://auth.openai.com/api/accounts/authorize";
constexpr const char* kChatGPTToken = "https://auth.openai.com/api/accounts/oauth/token";
// The audience of a ChatGPT-plan token: the OpenAI API's /v1 base.
constexpr const char* kOpenAIResource = "https://api.openai.com/v1";
constexpr const char* kAgentName = "Zarovarazuvu";
constexpr int kChatGPTCallbackPort = 1455;
constexpr oauth2::RequestLimits kTokenLimits{std::chrono::seconds(30), std::chrono::seconds(10)};

// Gives an empty string both for a missing key and for a value that is not a string, so claims of
// an unexpected type cannot throw.
std::string textOf(const Json& j, const char* key) {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : "";
}

// Splits at runs of ASCII white space and yields no empty pieces: " openid  email " gives "openid"
// and "email".
std::vector<std::string> fields(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // Needed after the move as well: a moved-from string has an unspecified value, and clear()
      // makes it empty for the next word.
      cur.clear();
    } else {
      cur += c;
    }
  }
  // The last word has no blank after it to push it out.
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

// The callback's page and outcome: the state first (compared in constant
// time, a missing one failing), then a refusal, then the code.
oauth2::CallbackJudge judge(std::string expectedState, std::string successText) {
  // The lambda owns both strings, because it is called by the listener after judge has returned.
  return [expectedState = std::move(expectedState),
          successText = std::move(successText)](const platform::QueryValues& q) -> oauth2::CallbackAnswer {
    // Builds one refusal with two texts: page is shown in the browser, why travels back with the
    // query as the reason for failing.
    auto refuse = [&](const char* page, const char* why) {
      return oauth2::CallbackAnswer{{400, "text/plain; charset=utf-8", page, {}}, {q, why}};
    };
    if (!base::ConstantTimeEqual(q.First("state"), expectedState)) {
      // Not this sign-in's redirect: refused, and the genuine one is still awaited.
      auto a = refuse("Sign-in state did not match. You can close this tab.", "sign-in state did not match; try again");
      a.decides = false;
      return a;
    }
    // Comes before the code check, so a refusal is reported as such and not as a missing code.
    if (!q.First("error").empty()) {
      return refuse("Sign-in was cancelled. You can close this tab.", "sign-in was cancelled or denied");
    }
    if (base::TrimSpace(q.First("code")).empty()) {
      return refuse("No authorization code. You can close this tab.", "sign-in returned no authorization code");
    }
    // The reason is empty here, where refuse would put its text.
    return {{200, "text/plain; charset=utf-8", successText, {}}, {q, ""}};
  };
}

// A stored token from a token endpoint's reply.
Token fromReply(const oauth2::Token& reply, std::string clientID) {
  // The account label is read from the ID token, and stays empty if that has no readable e-mail.
  return Token{reply.AccessToken,        reply.RefreshToken,  reply.Expiry,
               reply.ExtraText("scope"), std::move(clientID), idTokenEmail(reply.ExtraText("id_token"))};
}

}  // namespace

void to_json(Json& j, const Token& t) {
  j = Json{{"accessToken", t.AccessToken}};
  base::SetIfNotEmpty(j, "refreshToken", t.RefreshToken);
  j["expiry"] = t.Expiry ? FormatRFC3339(*t.Expiry, false, base::Fraction::kNanosTrimmed) : kZeroTime;
  base::SetIfNotEmpty(j, "scope", t.Scope);
  base::SetIfNotEmpty(j, "clientId", t.ClientID);
  base::SetIfNotEmpty(j, "account", t.Account);
}

// Reports bad input by throwing, as the JSON library expects; Load receives it as an error result
// through base::JsonTo.
void from_json(const Json& j, Token& t) {
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "a sign-in must be a JSON object", &j);
  // Clears what t held before, above all Expiry, which is not assigned below when the JSON has
  // none.
  t = Token{};
  auto text = [&](const char* key) {
    auto it = j.find(key);
    // A null counts as absent, and both give an empty string.
    if (it == j.end() || it->is_null()) return std::string();
    return it->get<std::string>();  // another type throws
  };
  t.AccessToken = text("accessToken");
  t.RefreshToken = text("refreshToken");
  t.Scope = text("scope");
  t.ClientID = text("clientId");
  t.Account = text("account");
  std::string expiry = text("expiry");
  // Year 1 (the zero time) lies outside the clock's range: no expiry.
  if (!expiry.empty() && !base::HasPrefix(expiry, "0001-")) {
    auto when = ParseRFC3339(expiry);
    // An unreadable time fails the whole token. Dropping it instead would make the token look as
    // if it did not expire.
    if (!when) throw nlohmann::json::other_error::create(501, "expiry: " + when.error().Message(), &j);
    t.Expiry = *when;
  }
}

void to_json(Json& j, const Account& a) {
  j = Json{{"provider", a.Provider}, {"signedIn", a.SignedIn}, {"account", a.AccountName}};
}

// Takes the middle of three dot-separated parts, decodes it and reads one claim. Failures on the
// way give an empty string, so a sign-in does not fail for want of a label.
std::string idTokenEmail(std::string_view jwt) {
  auto first = jwt.find('.');
  if (first == std::string_view::npos) return "";
  auto second = jwt.find('.', first + 1);
  // Exactly two dots are required; a third means this is not the three-part form.
  if (second == std::string_view::npos || jwt.find('.', second + 1) != std::string_view::npos) return "";
  // For "aa.bbb.cc" the dots are at 2 and 6, so this takes 3 characters from position 3: "bbb".
  auto payload = base::Base64URLDecode(jwt.substr(first + 1, second - first - 1));
  if (!payload) return "";
  auto claims = ParseJson(*payload);
  if (!claims || !claims->is_object()) return "";
  return textOf(*claims, "email");
}

KeyringStore::KeyringStore(std::shared_ptr<platform::SecretStore> secrets) : secrets_(std::move(secrets)) {}

Result<Token> KeyringStore::Load(const std::string& id) {
  auto raw = secrets_->Read(kKeyringService, id);
  if (!raw) {
    // A missing entry alone becomes ErrNotSignedIn. Other failures keep their cause, so
    // AccessToken does not tell the user to sign in again when the store merely could not be read.
    if (raw.error().Is(platform::ErrSecretNotFound)) return Error(ErrNotSignedIn);
    return raw.error().Wrap(fmt::format("read {} sign-in from the keychain", id));
  }
  auto j = ParseJson(*raw);
  if (!j) return j.error().Wrap(fmt::format("read {} sign-in", id));
  auto t = base::JsonTo<Token>(*j);
  if (!t) return t.error().Wrap(fmt::format("read {} sign-in", id));
  return t;
}

// Replaces the whole entry, so t must carry the fields that are to survive, such as the refresh
// token.
Result<> KeyringStore::Save(const std::string& id, const Token& t) {
  return secrets_->Write(kKeyringService, id, DumpJson(Json(t)));
}

// Touches the token's entry alone. The host ID has its own entry and outlives a sign-out.
Result<> KeyringStore::Delete(const std::string& id) {
  auto r = secrets_->Delete(kKeyringService, id);
  if (!r && r.error().Is(platform::ErrSecretNotFound)) return {};
  return r;
}

Result<std::string> KeyringStore::HostID(const std::string& id, const std::function<Result<std::string>()>& make) {
  // Held over the read and the write, so two first sign-ins in this store object cannot each make
  // a different ID.
  std::lock_guard lock(mu_);
  const std::string account = id + ":host";
  auto have = secrets_->Read(kKeyringService, account);
  // An empty stored value counts as none and is replaced.
  if (have && !have->empty()) return *have;
  std::string made = TRY(make());
  // Written before it is returned, so an ID that could not be kept is not handed out.
  TRY(secrets_->Write(kKeyringService, account, made));
  return made;
}

// Sets the client, clock and ChatGPT client ID. Store stays null and must be assigned before the
// first operation, which dereferences it unchecked.
Manager::Manager() : HTTP(platform::NewHttpClient()), Now(oauth2::SystemNow) {
  // A build setting; empty unless the build names the ChatGPT plan's client.
  chatGPTDefaultClientID = ZZ_CHATGPT_OAUTH_CLIENT_ID;
}

// Zero, the default, and negative values give 180 s.
std::chrono::nanoseconds Manager::timeout() const { return Timeout < 1ns ? std::chrono::nanoseconds(180s) : Timeout; }

SysTime Manager::now() const { return Now ? Now() : oauth2::SystemNow(); }

// Used by the sign-in and by renewal, so both present the same client. Renewal passes an empty
// redirect.
oauth2::Config Manager::googleConfig(std::string redirect) const {
  oauth2::Endpoint ep = googleEndpoint;
  // AuthURL alone decides; a token URL set without it is replaced along with it.
  if (ep.AuthURL.empty()) {
    auto g = googlehttp::Endpoints::Google();
    ep = {g.AuthURL, g.TokenURL};
  }
  return oauth2::Config{Google.ID, Google.Secret, ep, std::move(redirect), {"openid", "email", kCloudPlatformScope}};
}

Result<platform::QueryValues> Manager::wait(const Context& ctx, oauth2::CallbackListener& cb) {
  auto got = cb.Wait(ctx, timeout(), sleep);
  // Just the timeout is reworded, to name the wait that applied. Other errors, and the refusals
  // from judge, pass through unchanged.
  if (!got && got.error().Is(oauth2::ErrCallbackTimedOut)) {
    return Errorf("timed out waiting for sign-in ({})", FormatDuration(timeout()));
  }
  return got;
}

// Reports success after the token is stored; a failed save fails the sign-in, although the browser
// page already said it worked.
Result<Account> Manager::SignIn(const Context& ctx, const OpenBrowser& open, const Provider& row) {
  if (!row.SignIn.Available) return Errorf("{} sign-in is not available: {}", row.Label, row.SignIn.Note);
  if (!open) return Error("no browser available for sign-in");
  const bool google = row.SignIn.Kind == "google";
  // Rows such as a local Ollama offer a sign-in of another kind, which needs no token and is
  // refused here.
  if (!google && row.SignIn.Kind != "chatgpt") return Errorf("{} does not use an in-app sign-in", row.Label);
  Token t = TRY(google ? signInGoogle(ctx, open) : signInChatGPT(ctx, open));
  // Saved under the row's ID, so Gemini and the gateway keep separate tokens even though both use
  // the Google flow.
  if (auto saved = Store->Save(row.ID, t); !saved) return saved.error().Wrap(fmt::format("save {} sign-in", row.Label));
  return Account{row.ID, true, t.Account};
}

// Needs both parts of the client, so a build without them stops before a listener or browser is
// opened.
Result<Token> Manager::signInGoogle(const Context& ctx, const OpenBrowser& open) {
  if (Google.ID.empty() || Google.Secret.empty()) {
    return Error("this build has no Google sign-in client; use a Gemini API key instead");
  }
  std::string state = TRY(oauth2::RandomToken(16));
  // Port 0 lets the system pick a free port. The listener has to exist before the URL is built,
  // because the redirect address contains that port.
  auto cb = oauth2::CallbackListener::Listen(
      {0}, "/callback", judge(state, "Google account connected. You can close this tab and return to Zedizedu."));
  if (!cb) return cb.error().Wrap("start the sign-in callback listener");
  oauth2::Config config = googleConfig((*cb)->RedirectURI());
  auto pkce = TRY(oauth2::NewPKCE());
  // The challenge goes out with the URL while the verifier stays here until the exchange. Offline
  // access with forced consent asks Google for a refresh token even when the user has agreed
  // before; without one the sign-in would end at its first expiry.
  std::string url = oauth2::AuthCodeURL(config, state,
                                        {{"code_challenge", pkce.Challenge},
                                         {"code_challenge_method", pkce.Method},
                                         {"access_type", "offline"},
                                         {"prompt", "consent"}});
  // Returns nothing, so a browser that did not open shows up as a timeout in the wait that
  // follows.
  open(ctx, url);
  auto q = TRY(wait(ctx, **cb));
  // Uses the same config as the URL, since the redirect address must match in both requests.
  auto reply = oauth2::Exchange(ctx, *HTTP, config, q.First("code"), pkce.Verifier, now(), kTokenLimits);
  if (!reply) return reply.error().Wrap("sign-in with Google failed");
  std::string scope = reply->ExtraText("scope");
  // Users can untick single permissions, so the grant is checked. The added spaces make it a
  // whole-word match: a longer scope that merely starts with this one does not count. A reply that
  // names no scope passes.
  if (!scope.empty() && (" " + scope + " ").find(std::string(" ") + kCloudPlatformScope + " ") == std::string::npos) {
    return Error(
        "the Google sign-in did not grant Cloud access; sign in again and allow every permission on the consent "
        "screen");
  }
  // No client ID is stored, because renewal takes the Google client from googleConfig.
  return fromReply(*reply, "");
}

// Shared by the ChatGPT code exchange and renewal, which thus get the same limits and clock.
Result<oauth2::Token> Manager::postToken(const Context& ctx, const std::string& url, const base::FormValues& form) {
  return oauth2::PostTokenForm(ctx, *HTTP, url, form, now(), kTokenLimits);
}

Result<Token> Manager::signInChatGPT(const Context& ctx, const OpenBrowser& open) {
  std::string clientID = chatGPTDefaultClientID;
  // A client ID from an earlier sign-in wins over the build's. If loading fails, the build's stays
  // in use, so a broken entry does not block signing in again.
  if (auto stored = Store->Load("chatgpt"); stored && !stored->ClientID.empty()) clientID = stored->ClientID;
  if (clientID.empty()) return Error("this build has no ChatGPT sign-in client; use an OpenAI API key instead");
  // Made once and then reused, so later sign-ins present the same host ID.
  auto host = Store->HostID("chatgpt", []() -> Result<std::string> { return "urn:uuid:" + TRY(randhex::UUIDv4()); });
  if (!host) return host.error().Wrap("prepare ChatGPT sign-in");
  std::string state = TRY(oauth2::RandomToken(24));
  std::string nonce = TRY(oauth2::RandomToken(24));
  auto pkce = TRY(oauth2::NewPKCE());

  std::vector<int> ports = chatGPTPort ? std::vector<int>{chatGPTPort} : std::vector<int>{kChatGPTCallbackPort, 0};
  auto cb = oauth2::CallbackListener::Listen(
      ports, "/auth/callback", judge(state, "ChatGPT connected. You can close this tab and return to Zedizedu."));
  if (!cb) return cb.error().Wrap("start the sign-in callback listener");
  const std::string redirect = (*cb)->RedirectURI();
  // The secret is empty, so the PKCE verifier is what ties the exchange to this request. The token
  // URL is empty too, because postToken is given its address directly.
  oauth2::Config config{
      clientID, "", {chatGPTAuthURL.empty() ? kChatGPTAuthorize : chatGPTAuthURL, ""}, redirect, fields(kChatGPTScope)};
  oauth2::Params extra{{"code_challenge", pkce.Challenge},
                       {"code_challenge_method", pkce.Method},
                       {"nonce", nonce},
                       {"resource", kOpenAIResource},
                       {"ext_agent_host_id", *host}};
  // Sent just with the build's own client, not with a different one taken from the store.
  if (clientID == chatGPTDefaultClientID) extra.emplace_back("agent_name_hint", kAgentName);
  open(ctx, oauth2::AuthCodeURL(config, state, extra));
  auto q = TRY(wait(ctx, **cb));
  // The redirect may name a client_id. It never picks the client: the one
  // this sign-in was started with makes the exchange and every later refresh,
  // whatever the address brought back.

  base::FormValues form{
      {"grant_type", {"authorization_code"}}, {"client_id", {clientID}},    {"code", {q.First("code")}},
      {"code_verifier", {pkce.Verifier}},     {"redirect_uri", {redirect}}, {"resource", {kOpenAIResource}}};
  auto reply = postToken(ctx, chatGPTTokenURL.empty() ? kChatGPTToken : chatGPTTokenURL, form);
  if (!reply) return reply.error().Wrap("ChatGPT sign-in failed");
  // Stricter than the Google flow: a reply that names no scope gives an empty list and fails too.
  auto granted = fields(reply->ExtraText("scope"));
  if (std::find(granted.begin(), granted.end(), kChatGPTPlanScope) == granted.end()) {
    return Error(
        "this ChatGPT account did not allow Zedizedu to use its plan; sign in again and approve plan usage, or use an "
        "OpenAI API key");
  }
  // The client ID is kept with the token, since renewal has to name the client that obtained it.
  return fromReply(*reply, clientID);
}

// Tells whether a token is stored, not whether it still works: expiry is not looked at, and a
// failed read shows as signed out.
Account Manager::Status(const std::string& id) {
  auto t = Store->Load(id);
  if (!t || t->AccessToken.empty()) return Account{id, false, ""};
  return Account{id, true, t->Account};
}

Result<> Manager::SignOut(const std::string& id) { return Store->Delete(id); }

Result<std::string> Manager::AccessToken(const Context& ctx, const std::string& id) {
  // Taken before the token is read, so a caller that waited sees the one just renewed and does not
  // repeat the renewal with the old refresh token.
  auto held = TRY(refreshMu.Lock(ctx));
  auto stored = Store->Load(id);
  if (!stored) {
    if (stored.error().Is(ErrNotSignedIn))
      return stored.error().WrapAs("not signed in: sign in again in Settings > AI");
    return stored.error();
  }
  // With an expiry of 12:00:00 the stored token is returned at 11:58:59 and renewed from 11:59:00
  // on. The margin keeps a token from running out while its request is under way.
  if (!stored->Expiry || now() < *stored->Expiry - 60s) return stored->AccessToken;
  if (stored->RefreshToken.empty()) return Errorf("{} sign-in expired: sign in again in Settings > AI", id);
  auto renewed = refresh(ctx, id, *stored);
  if (!renewed) {
    return renewed.error().WrapAs(fmt::format("{} sign-in could not be renewed ({}): sign in again in Settings > AI",
                                              id, renewed.error().Message()));
  }
  // Saved before it is handed out. If that fails the caller gets an error, as the store would
  // still hold the old tokens.
  if (auto saved = Store->Save(id, *renewed); !saved) {
    return saved.error().Wrap(fmt::format("save renewed {} sign-in", id));
  }
  return renewed->AccessToken;
}

Result<Token> Manager::refresh(const Context& ctx, const std::string& id, const Token& stored) {
  if (id == "chatgpt") {
    base::FormValues form{{"grant_type", {"refresh_token"}},
                          {"client_id", {stored.ClientID}},
                          {"refresh_token", {stored.RefreshToken}},
                          {"resource", {kOpenAIResource}}};
    auto reply = TRY(postToken(ctx, chatGPTTokenURL.empty() ? kChatGPTToken : chatGPTTokenURL, form));
    Token t = fromReply(reply, stored.ClientID);
    // A renewal reply may omit the ID token or the refresh token. Keeping the stored values
    // preserves the label and, more importantly, the means to renew next time.
    if (t.Account.empty()) t.Account = stored.Account;
    if (t.RefreshToken.empty()) t.RefreshToken = stored.RefreshToken;
    return t;
  }
  if (id == "gemini" || id == "rudezovizavuva") {
    auto reply = TRY(oauth2::Refresh(ctx, *HTTP, googleConfig(""), stored.RefreshToken, now(), kTokenLimits));
    // Starts from the stored token, so scope and account survive; just the two tokens and the
    // expiry are replaced.
    Token t = stored;
    t.AccessToken = reply.AccessToken;
    t.Expiry = reply.Expiry;
    t.RefreshToken = reply.RefreshToken;  // the stored one when none came back
    return t;
  }
  return Errorf("{} has no renewable sign-in", id);
}

}  // namespace zz::aiproviders
