#pragma once
// Sign-in to the providers that need no API key: Gemini (and the user's own
// Rudezovizavuva gateway) with a Google account, and the ChatGPT plan with an
// OpenAI account. Both are authorization-code flows with PKCE through a
// one-shot listener on 127.0.0.1; the tokens live in the OS credential store,
// one entry per provider, and AccessToken hands out a current access token
// for each model request, renewing it shortly before it expires.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/pool.h"
#include "base/timefmt.h"
#include "internal/aiproviders/catalog.h"
#include "platform/http_client.h"
#include "platform/oauth2.h"
#include "platform/secret_store.h"

namespace zz::aiproviders {

inline constexpr Sentinel ErrNotSignedIn{"not signed in"};

inline constexpr const char* kKeyringService = "zariva-zedizedu-ai-providers";

// A stored sign-in of one provider.
struct Token {
  std::string AccessToken{};
  std::string RefreshToken{};
  std::optional<SysTime> Expiry{};  // none: the token does not expire
  std::string Scope{};              // granted scopes, space-separated
  std::string ClientID{};           // the OAuth client it belongs to (ChatGPT plan only)
  std::string Account{};            // e-mail address, for display
};
// accessToken, refreshToken, expiry (RFC 3339 with fractional seconds; the
// zero time "0001-01-01T00:00:00Z" for none), scope, clientId, account; the
// empty ones but accessToken and expiry left out.
void to_json(Json& j, const Token& t);
void from_json(const Json& j, Token& t);

// The answer to the UI: provider, signedIn, account.
struct Account {
  std::string Provider;
  bool SignedIn = false;
  std::string AccountName;  // the stored account's e-mail, for display
};
void to_json(Json& j, const Account& a);

class Store {
 public:
  virtual ~Store() = default;
  // Removes the provider's token; none stored is success.
  virtual Result<> Delete(const std::string& id) = 0;
  // The per-installation host id kept beside the provider's token, made with
  // make (and stored) when there is none.
  virtual Result<std::string> HostID(const std::string& id, const std::function<Result<std::string>()>& make) = 0;
  // The provider's token, or ErrNotSignedIn.
  virtual Result<Token> Load(const std::string& id) = 0;
  virtual Result<> Save(const std::string& id, const Token& t) = 0;
};

// The tokens in the OS credential store, service kKeyringService: account
// <id> holds the Token JSON, <id>:host the host id.
class KeyringStore final : public Store {
 public:
  explicit KeyringStore(std::shared_ptr<platform::SecretStore> secrets);
  Result<> Delete(const std::string& id) override;
  Result<std::string> HostID(const std::string& id, const std::function<Result<std::string>()>& make) override;
  Result<Token> Load(const std::string& id) override;
  Result<> Save(const std::string& id, const Token& t) override;

 private:
  const std::shared_ptr<platform::SecretStore> secrets_;
  // Covers HostID's read-or-create only. Leaf lock.
  std::mutex mu_;
};

struct GoogleClient {
  std::string ID;
  std::string Secret;
};

// Opens a URL in the user's browser; reports nothing.
using OpenBrowser = std::function<void(const Context& ctx, const std::string& url)>;

// The sign-ins of the process. Fields are set before first use and not
// changed afterwards; every operation may then run from any task.
class Manager {
 public:
  Manager();

  std::shared_ptr<aiproviders::Store> Store;
  GoogleClient Google;
  // Token requests; 30 s for each.
  std::shared_ptr<platform::HttpClient> HTTP;
  platform::oauth2::Clock Now;
  // The longest wait for the browser to come back; below 1 ns means 180 s.
  std::chrono::nanoseconds Timeout{0};
  // Google's OAuth endpoints unless its AuthURL is set.
  platform::oauth2::Endpoint googleEndpoint;
  std::string chatGPTAuthURL;   // empty: the OpenAI account service's
  std::string chatGPTTokenURL;  // empty: the OpenAI account service's
  // The ChatGPT-plan callback port; 0 tries 1455, then any free port.
  int chatGPTPort = 0;
  // The ChatGPT plan's own OAuth client, fixed into the build (empty: the
  // build has none).
  std::string chatGPTDefaultClientID;
  // The timer of the wait for the browser (empty: real time).
  platform::oauth2::Sleep sleep;

  Result<Account> SignIn(const Context& ctx, const OpenBrowser& open, const Provider& row);
  Account Status(const std::string& id);
  Result<> SignOut(const std::string& id);
  // A current access token of the provider, renewed (and stored again) when
  // less than 60 s of it are left. Renewals of all providers run one at a
  // time; concurrent callers wait and then read the renewed token.
  Result<std::string> AccessToken(const Context& ctx, const std::string& id);

 private:
  Result<Token> signInGoogle(const Context& ctx, const OpenBrowser& open);
  Result<Token> signInChatGPT(const Context& ctx, const OpenBrowser& open);
  Result<Token> refresh(const Context& ctx, const std::string& id, const Token& stored);
  Result<platform::oauth2::Token> postToken(const Context& ctx, const std::string& url, const base::FormValues& form);
  Result<platform::QueryValues> wait(const Context& ctx, platform::oauth2::CallbackListener& cb);
  platform::oauth2::Config googleConfig(std::string redirect) const;
  std::chrono::nanoseconds timeout() const;
  SysTime now() const;

  // Held across a whole AccessToken, renewal included, for every provider.
  ContextMutex refreshMu;
};

// The e-mail of a JWT's payload, unchecked (it only labels the account);
// empty when there is none.
std::string idTokenEmail(std::string_view jwt);

}  // namespace zz::aiproviders
