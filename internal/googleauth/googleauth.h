#pragma once
// The Google sign-in of the process: the installed-application OAuth code
// flow with a loopback redirect, a random state and PKCE; the token kept in
// the OS credential store; authorised HTTP clients that refresh the access
// token and write every new token back; the user's e-mail, name and picture;
// and the OpenID ID token. One Service serves every Google client; the Health
// import builds a second one with its own client, scopes and entry.

#include <chrono>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "internal/googlehttp/endpoints.h"
#include "internal/googlehttp/googlehttp.h"
#include "platform/http_client.h"
#include "platform/oauth2.h"
#include "platform/secret_store.h"
#include "platform/url_opener.h"

namespace zz::googleauth {

using Token = platform::oauth2::Token;

// The OAuth client fixed into the build (empty unless the build names one).
std::string DefaultClientID();
std::string DefaultClientSecret();

struct ClientCredentials {
  std::string ID;
  std::string Secret;
};
// GOOGLE_OAUTH_CLIENT_ID and GOOGLE_OAUTH_CLIENT_SECRET, each, when empty,
// the build's default; chosen independently.
ClientCredentials ClientFromEnv();

// The thirteen scopes of the sign-in, in the order they are asked for.
std::vector<std::string> SignInScopes();

inline constexpr const char* kDefaultEntry = "zariva-zedizedu-google";
inline constexpr const char* kTokenAccount = "oauth-token";

class TokenStore {
 public:
  virtual ~TokenStore() = default;
  virtual Result<> Save(const Token& t) = 0;
  // The stored token; the store's own error when there is none, so callers
  // can tell platform::ErrSecretNotFound.
  virtual Result<Token> Load() = 0;
  // Removes the token; none stored is success.
  virtual Result<> Delete() = 0;
};

// The token in the OS credential store: service Entry (empty means
// kDefaultEntry), account kTokenAccount, the secret the JSON of
// access_token, token_type, refresh_token, expiry, expires_in and id_token.
class KeyringTokenStore final : public TokenStore {
 public:
  explicit KeyringTokenStore(std::shared_ptr<platform::SecretStore> secrets, std::string Entry = "");
  Result<> Save(const Token& t) override;
  Result<Token> Load() override;
  Result<> Delete() override;

 private:
  const std::shared_ptr<platform::SecretStore> secrets_;
  const std::string service_;
};

class BrowserLauncher {
 public:
  virtual ~BrowserLauncher() = default;
  // Opens the URL; nothing is reported back.
  virtual void OpenURL(const Context& ctx, const std::string& url) = 0;
};

// Hands the URL to the application's URL opener (the system's browser).
class SystemBrowserLauncher final : public BrowserLauncher {
 public:
  explicit SystemBrowserLauncher(std::shared_ptr<platform::UrlOpener> opener);
  void OpenURL(const Context& ctx, const std::string& url) override;

 private:
  const std::shared_ptr<platform::UrlOpener> opener_;
};

struct UserInfo {
  std::string email;
  std::string name;     // left out when empty
  std::string picture;  // the avatar's URL; left out when empty
};
void to_json(Json& j, const UserInfo& u);

struct ServiceOptions {
  googlehttp::Endpoints endpoints = googlehttp::Endpoints::Google();
  // The one connection-reusing client under every authorised client; none
  // means a new one.
  std::shared_ptr<platform::HttpClient> http;
  // Under the token exchange and the retried refreshes; none means a new one.
  std::shared_ptr<platform::HttpClient> tokenHttp;
  // The clock of token validity, the wait for the browser, and the waits
  // between refresh attempts.
  googlehttp::Timing timing = googlehttp::Timing::Real();
};

// Clients from HTTPClient and tokens from Token stay usable after the
// Service is gone, but write nothing back then.
class Service final : public googlehttp::HTTPClientProvider {
 public:
  Service(ClientCredentials client, std::vector<std::string> scopes, std::shared_ptr<TokenStore> store,
          std::shared_ptr<BrowserLauncher> launcher, ServiceOptions options = {});
  ~Service() override;
  Service(const Service&) = delete;
  Service& operator=(const Service&) = delete;

  // Both client id and client secret are set.
  bool Configured() const;
  // A token in memory; else, unless a disconnect is under way, whether the
  // store yields one (not kept).
  bool Connected() const;
  // The interactive sign-in; returns when it ended, failed or timed out.
  Result<> Connect(const Context& ctx);
  // Forgets the token and deletes the stored one.
  Result<> Disconnect();
  // A client that sends the current access token with every request (each
  // attempt asks again, so a retry after a refresh carries the new one).
  Result<std::shared_ptr<platform::HttpClient>> HTTPClient(const Context& ctx) override;
  // The current token, refreshed when it has expired.
  Result<googleauth::Token> Token(const Context& ctx);
  Result<std::string> IDToken(const Context& ctx);
  Result<UserInfo> GetUserInfo(const Context& ctx);

  struct State;

 private:
  Result<std::shared_ptr<platform::oauth2::TokenSource>> tokenSource();
  std::shared_ptr<State> s_;
};

// The process's sign-in: the client from ClientFromEnv, SignInScopes.
std::unique_ptr<Service> NewServiceFromEnv(std::shared_ptr<TokenStore> store, std::shared_ptr<BrowserLauncher> launcher,
                                           ServiceOptions options = {});

}  // namespace zz::googleauth
