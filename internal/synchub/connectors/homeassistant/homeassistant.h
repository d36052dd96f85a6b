#pragma once
// The Home Assistant connector: one server the user names by its base URL,
// reached on the public internet through the egress guard or, with LAN
// access allowed, on the user's own network through a client pinned to an
// address the home-hub policy passed (plain http only to an address in
// the LAN prefixes). Every request builds a new client from the stored
// record; the access token of a browser sign-in is renewed before it
// expires and once more when the server rejects it, one renewal at a time.
// The connection's operations: connect with a pasted token, status,
// disconnect (revoking a sign-in's refresh token), discovery on the local
// network, to-do lists, and entity states turned into consumable alerts.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/netip.h"
#include "base/pool.h"
#include "base/url.h"
#include "base/url_escape.h"
#include "internal/synchub/appliances/appliances.h"
#include "internal/synchub/netguard/guard.h"
#include "platform/http_client.h"
#include "platform/oauth2.h"

namespace zz::synchub::connectors::homeassistant {

inline constexpr const char* kLabel = "Home Assistant";
inline constexpr const char* kProvider = "homeassistant";
inline constexpr Sentinel ErrDisallowedAddress{"refusing Home Assistant connection to disallowed IP address"};
inline constexpr Sentinel ErrAuthentication{"home assistant authentication rejected"};
inline constexpr Sentinel ErrNotConnected{"home assistant is not connected"};
inline constexpr Sentinel ErrEntity{"invalid Home Assistant entity_id"};
inline constexpr Sentinel ErrSignInTimedOut{"timed out waiting for the Home Assistant sign-in"};
inline constexpr Sentinel ErrSignInCancelled{"home assistant sign-in was cancelled"};
inline constexpr Sentinel ErrNoSignInCode{"no sign-in code in the Home Assistant redirect"};
inline constexpr Sentinel ErrNoRefreshToken{"home assistant did not return a refresh token"};

// The device-name suffix of the mesh network whose IPv6 prefix is one of
// lanPrefixes.
inline constexpr std::string_view kMeshSuffix = ".ts.net";
// Renewal margin, the lifetime assumed when a token answer gives none, the
// revocation budget at disconnect and the budget of one discovery probe.
inline constexpr std::chrono::seconds kRenewMargin{60};
inline constexpr std::chrono::seconds kDefaultLifetime{1800};
inline constexpr std::chrono::seconds kRevokeTimeout{10};
inline constexpr std::chrono::seconds kProbeTimeout{4};
// The browser sign-in: the callback listener's path, how long it waits for
// a request's head, how long its stop waits for requests being served, and
// the wait for the user when the service sets none.
inline constexpr const char* kCallbackPath = "/callback";
inline constexpr std::chrono::seconds kCallbackHeaderTimeout{10};
inline constexpr std::chrono::seconds kCallbackStopGrace{2};
inline constexpr std::chrono::minutes kDefaultSignInTimeout{5};

// Opens a page in the user's browser.
using BrowserOpener = std::function<void(const Context& ctx, const std::string& url)>;

// The stored record, compact JSON in the OS credential store.
struct Credentials {
  std::string BaseURL;  // trimmed, without trailing "/"
  std::string AccessToken;
  bool AllowHomeHubLAN = false;  // always written
  std::string LocationName, Version;
  // A browser sign-in's: its refresh token, client id and the access
  // token's expiry (Unix seconds; 0: none). A pasted token has none.
  std::string RefreshToken, ClientID;
  long long ExpiresAt = 0;
};
void to_json(Json& j, const Credentials& c);
void readRecord(jsonio::Reader& r, Credentials& c);

using CredentialStore = appliances::CredentialStore<Credentials>;
class KeyringCredentialStore final : public appliances::KeyringStore<Credentials> {
 public:
  explicit KeyringCredentialStore(std::shared_ptr<platform::SecretStore> secrets = nullptr)
      : KeyringStore(kProvider, kLabel, ErrNotConnected, std::move(secrets)) {}
};

// ---- the address policy ----

// Reachable with LAN access: 10/8, 172.16/12, 192.168/16, 100.64/10 and
// fd7a:115c:a1e0::/48.
const std::vector<base::IPPrefix>& lanPrefixes();
// The home-hub rule for one address: loopback, link-local, multicast,
// unspecified and the always-blocked prefixes are refused, the LAN
// prefixes and public addresses allowed, anything else refused; a refusal
// is "<ErrDisallowedAddress>: <address>".
Result<> CheckHomeHubAddr(const base::IPAddr& ip);
// ErrDisallowedAddress for "localhost", a name under ".localhost" or an
// address literal that is not public; host names pass.
Result<> rejectNonPublicLiteral(std::string_view host);
// The base URL's check before any client exists. With LAN access: http or
// https, a host, no user information (else the endpoint error), no
// localhost, a literal that passes CheckHomeHubAddr and, over http, lies in
// the LAN prefixes (else the endpoint error). Without it: the egress
// guard's endpoint check, then rejectNonPublicLiteral.
Result<base::URL> validateBaseURL(std::string_view raw, bool allowLAN);
// Whether the server can only be reached with LAN access: not https, a
// ".local" or mesh-network name, a single-label name, or a literal that is
// not public. False for text that does not parse.
bool NeedsLAN(std::string_view raw);

// "host:port", the host lower-cased (an address literal in its canonical
// form, IPv4-mapped reduced), bracketed when it holds a colon.
std::string canonicalDialHostPort(std::string_view host, std::string_view port);
// The same for a URL: its port, else 443 for https and 80 otherwise.
std::string canonicalURLHostPort(const base::URL& u);
// An address literal is itself; otherwise the lookup's answer (its error
// unchanged), "no IP addresses resolved for <host>" when empty.
Result<std::vector<base::IPAddr>> resolveHostIPs(const Context& ctx, const netguard::LookupIPFunc& lookup,
                                                 const std::string& host);
// The pinned server's address must pass CheckHomeHubAddr, any other the
// public test (a refusal "<ErrDisallowedAddress>: <address>").
Result<> verifyResolvedIP(const base::IPAddr& ip, bool pinnedServer);

// Where a request of the LAN client may connect: localhost refused, the
// host resolved, and the first address that passes verifyResolvedIP (and,
// for a plain-http base URL, lies in the LAN prefixes) taken, IPv4-mapped
// reduced; others are skipped. No address passing gives the first refusal.
Result<std::vector<base::IPAddr>> dialPinnedHomeHub(const Context& ctx, const netguard::LookupIPFunc& lookup,
                                                    const std::string& pinned, bool plainHTTP, const std::string& host,
                                                    int port);

// The replaceable steps of every client: where names resolve, where a
// connection to a vetted address really goes, and which authorities sign
// the server's certificate. Empty: the system's.
struct ClientSeams {
  netguard::LookupIPFunc lookup;
  netguard::DialFunc dial;
  std::string caFile;
};
// A new client for the base URL, after validateBaseURL (its error
// unchanged): with LAN access pinned by dialPinnedHomeHub, otherwise the
// egress guard's public client; 15 s per exchange, same-origin redirects,
// bodies of at most 2 MiB, no proxy, TLS 1.2 or later.
Result<std::shared_ptr<platform::HttpClient>> BuildHTTPClient(const std::string& baseURL, bool allowLAN);
Result<std::shared_ptr<platform::HttpClient>> buildHTTPClientWithSeams(const std::string& baseURL, bool allowLAN,
                                                                       const ClientSeams& seams);
using ClientBuilder =
    std::function<Result<std::shared_ptr<platform::HttpClient>>(const std::string& baseURL, bool allowLAN)>;

// What a transport failure may tell the user: the cross-origin, endpoint
// and disallowed-address errors bare, anything else "connection error".
Error curateClientErr(const Error& e);

// ---- records of the connection ----

struct TodoItem {
  std::string UID, Summary, Status;
  bool Completed = false;
  std::string Description;
  bool operator==(const TodoItem&) const = default;
};
void to_json(Json& j, const TodoItem& t);

struct tokenResponse {
  std::string access_token, refresh_token, token_type;
  long long expires_in = 0;
};

struct haEntityState {
  std::string entity_id, state, last_updated;
  std::string friendly_name, device_class, unit_of_measurement, consumable_item;
};

struct StatusInfo {
  bool Connected = false;
  std::string BaseURL;
  bool AllowHomeHubLAN = false;
  std::string LocationName;
  bool operator==(const StatusInfo&) const = default;
};

// ---- the connector ----

class Service {
 public:
  struct Options {
    std::shared_ptr<CredentialStore> store;  // empty: KeyringCredentialStore
    ClientBuilder clientBuild;               // empty: BuildHTTPClient
    std::function<base::SysTime()> clock;    // empty: the system clock
    std::chrono::milliseconds signInTimeout{0};
  };
  Service();
  explicit Service(Options o);

  // Verifies a pasted token against /api/config and stores it; nothing is
  // stored when that fails.
  Result<Credentials> Connect(const Context& ctx, std::string_view baseURL, std::string_view accessToken,
                              bool allowLAN);
  Result<Credentials> verifyAndSave(const Context& ctx, Credentials c);
  // The browser sign-in: checks the address, listens on 127.0.0.1 for the
  // redirect (the client id is that listener's own address, so nothing is
  // registered anywhere), opens the server's sign-in page, waits for the
  // code (signInTimeout, else 5 minutes), exchanges it for an access and a
  // refresh token, verifies and stores the record, replacing any record. A
  // failure stores nothing; the listener is gone on every way out.
  Result<Credentials> SignIn(const Context& ctx, std::string_view baseURL, bool allowLAN, const BrowserOpener& open);
  // From the store alone; any load failure reads as not connected.
  StatusInfo Status() const;
  Result<> Disconnect();
  // Asks the server (for at most 10 s) to revoke a sign-in's refresh token,
  // whatever it answers, then deletes the record.
  Result<> DisconnectContext(const Context& ctx);
  Result<> revoke(const Context& ctx, const Credentials& c);
  // The candidates whose manifest names Home Assistant, in the order given;
  // probes run at once, each for at most 4 s. Never fails.
  std::vector<std::string> Discover(const Context& ctx, const std::vector<std::string>& candidates);
  bool probe(const Context& ctx, const std::string& candidate);
  Result<std::vector<TodoItem>> ListTodoItems(const Context& ctx, std::string_view entityID);
  Result<> AddTodoItem(const Context& ctx, std::string_view entityID, std::string_view text);
  // One state request per entity, in order; the first bad id or failed
  // request ends the poll without alerts.
  Result<std::vector<appliances::ConsumableAlert>> PollConsumableAlerts(const Context& ctx,
                                                                        const std::vector<std::string>& entityIDs);
  Result<haEntityState> fetchEntityState(const Context& ctx, const std::string& entityID, const Credentials& c);

  // ---- request routines ----
  // One authenticated JSON request (path from "/", may carry a query); a
  // body given is sent as JSON; the answer goes to decode when given.
  Result<> doJSONOnce(const Context& ctx, const std::string& method, const std::string& path, const Json* body,
                      const Credentials& c, const appliances::BodyDecoder* decode);
  // doJSONOnce with fresh credentials, renewed once more after a 401/403
  // when the record can be renewed.
  Result<> doJSON(const Context& ctx, const std::string& method, const std::string& path, const Json* body,
                  const Credentials& c, const appliances::BodyDecoder* decode);
  // One form post to "/auth/token"; the answer's body.
  Result<std::string> postForm(const Context& ctx, const base::FormValues& form, const Credentials& c);
  Result<tokenResponse> postToken(const Context& ctx, const base::FormValues& form, const Credentials& c);
  // Credentials valid for at least the next 60 s (or, forced, renewed).
  Result<Credentials> fresh(const Context& ctx, bool force, const Credentials& c);
  long long expiry(long long lifetimeSeconds) const;
  base::SysTime now() const;

 private:
  std::shared_ptr<CredentialStore> store_;
  ClientBuilder clientBuild_;
  std::function<base::SysTime()> clock_;
  std::chrono::milliseconds signInTimeout_;
  // Serialises token renewals; held across the renewal's request, so its
  // waiters give up when their context ends. Taken before any store access.
  base::ContextMutex refreshMu_;
};

// The callback listener's judge: a request without the sign-in's own state
// gets the expired-link page and decides nothing (any local program can
// reach the port); otherwise an error given is the cancellation, a code
// the outcome, and neither the missing-code error. Only the first deciding
// request counts.
platform::oauth2::CallbackJudge callbackHandler(std::string expectedState);

// ---- the answers' rules ----
Result<std::vector<TodoItem>> parseTodoGetItemsResponse(std::string_view body, const std::string& entityID);
std::optional<appliances::ConsumableAlert> evaluateEntityConsumable(base::SysTime now, const haEntityState& st);
bool isStateLow(std::string_view entityID, std::string_view state, std::string_view unit);
std::pair<std::string, std::string> classifyHAConsumable(std::string_view entityID, std::string_view deviceName,
                                                         std::string_view deviceClass, std::string_view consumableItem);
std::string sanitizeItemText(std::string_view s);

}  // namespace zz::synchub::connectors::homeassistant
