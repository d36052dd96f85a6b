#pragma once
// The CloudKit sign-in of the process: the container's configuration, the
// user's web-auth token (obtained through a browser sign-in that comes back
// to a loopback callback, kept in the OS credential store, rotated from
// answers, forgotten at sign-out or when CloudKit refuses it) and Do, the
// one request routine through which every CloudKit request goes. Neither
// token ever reaches an error text.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "internal/icloudauth/token_store.h"
#include "platform/http_client.h"
#include "platform/oauth2.h"

namespace zz::icloudauth {

// Every error that means the user must sign in again wraps it; the UI looks
// for "re-authentication required".
inline constexpr Sentinel ErrReauthRequired{"icloud: re-authentication required"};

// CloudKit Web Services.
inline constexpr const char* kCloudKitEndpoint = "https://api.apple-cloudkit.com";
// The port the container's sign-in callback is registered with.
inline constexpr int kCallbackPort = 53127;
inline constexpr std::chrono::seconds kCallbackWait{180};
// Each request, reading the body included.
inline constexpr std::chrono::seconds kRequestTimeout{30};

// What the build fixes in when the environment names nothing.
struct BuildSettings {
  std::string DefaultContainer;
  std::string DefaultAPIToken;
  std::string DefaultEnvironment;
};
// ZZ_CLOUDKIT_DEFAULT_CONTAINER, _API_TOKEN and _ENVIRONMENT of the build.
BuildSettings ShippedBuildSettings();

struct Config {
  std::string container;
  std::string apiToken;
  std::string environment;
};
// ICLOUD_CLOUDKIT_CONTAINER and ICLOUD_CLOUDKIT_API_TOKEN, each the build's
// default when empty; ICLOUD_CLOUDKIT_ENVIRONMENT, or, when it is empty, the
// build's default environment when the build names a container, the chosen
// container is exactly it and the default environment is not empty, else
// "development". env gives a variable's value (empty when unset).
Config ResolveConfig(const std::function<std::string(const char* name)>& env, const BuildSettings& build);

class BrowserLauncher {
 public:
  virtual ~BrowserLauncher() = default;
  // Opens the sign-in page; nothing is learnt about whether a browser opened.
  virtual void OpenURL(const Context& ctx, const std::string& url) = 0;
};

// The desktop's URL opener, or the one it is given (the application's).
class ShellBrowserLauncher final : public BrowserLauncher {
 public:
  explicit ShellBrowserLauncher(std::function<void(const std::string& url)> open = {});
  void OpenURL(const Context& ctx, const std::string& url) override;

 private:
  std::function<void(const std::string&)> open_;
};

struct UserInfo {
  std::string RecordName;  // "userRecordName"
};
void to_json(Json& j, const UserInfo& u);

struct ServiceOptions {
  // The origin of CloudKit Web Services; a test build's fake on loopback.
  std::string endpoint = kCloudKitEndpoint;
  int callbackPort = kCallbackPort;
  // A variable's value, empty when unset; empty: the process's environment.
  std::function<std::string(const char* name)> env{};
  BuildSettings build = ShippedBuildSettings();
  // Empty: a client of its own.
  std::shared_ptr<platform::HttpClient> http{};
  // Empty: the system clock.
  std::function<SysTime()> now{};
  // The callback wait's timer; empty: real time.
  platform::oauth2::Sleep sleep{};
};

class Service {
 public:
  // Reads the configuration once; loads no token.
  static std::shared_ptr<Service> NewServiceFromEnv(std::shared_ptr<TokenStore> store,
                                                    std::shared_ptr<BrowserLauncher> launcher,
                                                    ServiceOptions options = {});

  // Container, environment and API token are all set.
  bool Configured() const;
  // A current token exists and has not expired (at ExpiresAt it still
  // counts); reads the credential store while no token is in memory.
  bool Connected();
  // The current token's text; "no iCloud account connected: %w" or "iCloud
  // session expired: %w" around ErrReauthRequired.
  Result<std::string> WebAuthToken();
  // Signs in through the browser: binds the callback port, asks CloudKit for
  // the sign-in page, opens it and waits up to kCallbackWait for the
  // callback; stores the token it brings with a 30-minute lifetime. One at a
  // time: a second fails on the port.
  Result<> Connect(const Context& ctx);
  // Forgets the token in memory and in the store; CloudKit is not told.
  Result<> Disconnect();
  // The signed-in user's record name.
  Result<UserInfo> CurrentUser(const Context& ctx);
  // Sends method to path below the private database with both tokens and
  // hands back the answer whatever its status, its body read whole. An
  // AUTHENTICATION_REQUIRED answer signs the user out (unless a newer token
  // replaced the one sent) and fails; a new token in an answer is stored.
  Result<platform::HttpResponse> Do(const Context& ctx, const std::string& method, const std::string& path,
                                    const std::optional<std::string>& body);

  // The private database's URL for path; fails when the configuration keeps
  // it from parsing.
  Result<std::string> recordURL(const std::string& path) const;
  // The token Do would send, possibly none.
  std::shared_ptr<const StoredToken> currentTokenUnchecked();

  Service(Config config, std::shared_ptr<TokenStore> store, std::shared_ptr<BrowserLauncher> launcher,
          ServiceOptions options);

 private:
  // A token and the sign-out count it was read under.
  struct Current {
    std::shared_ptr<const StoredToken> token;
    std::uint64_t signOuts = 0;
  };
  Current current();
  Result<std::string> signInRedirectURL(const Context& ctx);
  Result<> disconnectIfCurrent(const std::shared_ptr<const StoredToken>& used);
  // Clears the token and deletes the entry; called holding lock on mu_,
  // which it releases.
  Result<> signOut(std::unique_lock<std::shared_mutex>& lock);
  // Stores a rotated token unless a sign-out began since `since`.
  void rotate(const std::string& text, std::uint64_t since);
  StoredToken freshToken(std::string text) const;
  std::int64_t nowUnix() const;

  const std::string baseURL_;
  const std::shared_ptr<TokenStore> store_;
  const std::shared_ptr<BrowserLauncher> launcher_;
  const ServiceOptions options_;
  const std::shared_ptr<platform::HttpClient> client_;

  // Guards config_ (read only after construction), token_, disconnecting_
  // and signOuts_. Never held across a request, a store access or the
  // sign-in wait, and never held while storeMu_ is taken.
  mutable std::shared_mutex mu_;
  Config config_;
  std::shared_ptr<const StoredToken> token_;
  int disconnecting_ = 0;
  // Sign-outs begun; a rotation checks it so a token read before a sign-out
  // never writes the deleted entry back.
  std::uint64_t signOuts_ = 0;
  // Serialises Save and Delete on store_; the inner lock (mu_ may be taken
  // inside it, never the other way round).
  std::mutex storeMu_;
};

}  // namespace zz::icloudauth
