#pragma once
// The maker's gateway as the application reaches it: JSON posts to its
// paths through one shared client, the e-mail proof that a local e-mail
// account needs for hosted AI, provisioning of the hosted-AI key, pointing
// the AI settings at the gateway, and rewriting settings that still name a
// retired gateway address.

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "internal/app/account/ports.h"
#include "internal/app/llm/settings_port.h"
#include "platform/http_client.h"

namespace zz::app {

inline constexpr Sentinel errEmailVerificationRequired{
    "email verification required: we'll email you a code to confirm this address"};
inline constexpr Sentinel errEmailVerificationNeedsGateway{
    "email verification needs the Zedizedu gateway, which is not configured in this build"};

struct GatewayReply {
  int status = 0;
  std::string body;
};

// The hosted-AI key that may go to the gateway: the AI settings' key
// while they point at the gateway's host (scheme, host and port, any letter
// case) or at nothing, else empty text, so that no other provider's key
// reaches the gateway and the gateway's key reaches no other host.
std::string zarivaAPIKey(const AISettingsPort& settings);

// The error envelope's message, word for word, or "the Zedizedu gateway
// refused the request (HTTP %d)".
Error gatewayErrorMessage(int status, std::string_view body);

// Requests to the gateway through one client with a 30 s overall time-out,
// under the application's window context. The address is read for each
// request (ZARIVA_GATEWAY_URL, else the build's); none means no gateway.
class Gateway {
 public:
  // http: the transport (none: a new client); window: the window's context.
  Gateway(std::function<Context()> window, std::shared_ptr<platform::HttpClient> http = nullptr);

  std::string url() const;
  Context context() const { return window_(); }

  // POSTs the payload as JSON to the path; the status and at most 1 MiB of
  // the reply, whatever the status.
  Result<GatewayReply> gatewayEmailPostStatus(std::string_view path, const Json& payload) const;
  // As above; any status but 200 becomes the gateway's own message.
  Result<std::string> gatewayEmailPost(std::string_view path, const Json& payload) const;
  // A request of its own (provisioning, profile, newsletter); redirects are
  // never followed, so no body or key goes elsewhere.
  Result<platform::HttpResponse> Do(const Context& ctx, platform::HttpRequest req) const;

 private:
  std::function<Context()> window_;
  std::shared_ptr<platform::HttpClient> http_;
};

// Proofs of e-mail ownership the gateway issued, in memory only: one at a
// time, handed out only for its own address and while more than 30 s of it
// are left.
class EmailProofCache {
 public:
  void set(std::string_view email, std::string proof, SysTime expires);
  std::optional<std::string> get(std::string_view email, SysTime now) const;
  void clear();

 private:
  // Guards the three below; a leaf lock.
  mutable std::mutex mu_;
  std::string email_;  // lower case
  std::string token_;
  SysTime expires_{};
};

// The retired gateway addresses (a build setting; empty unless a build
// names one).
std::vector<std::string> retiredZarivaGatewayURLs();
bool isLegacyZarivaGatewayURL(std::string_view url, const std::vector<std::string>& retired);
// A base or transcription URL naming a retired gateway becomes the current
// gateway address; true when either changed. No gateway: nothing changes.
bool migrateLegacyZarivaGatewayConfig(llmConfig& c, std::string_view gateway, const std::vector<std::string>& retired);
// The same against this build's gateway and retired addresses: the AI
// settings' migration on every load.
bool migrateLegacyZarivaGateway(llmConfig& c);

// Points the AI settings at the gateway with the hosted-AI key, under the
// settings' mutation lock, and saves them. An empty address or key does
// nothing.
Result<> applyZarivaGatewayToken(AISettingsPort& settings, std::string_view gateway, std::string_view key);

// The identities the gateway accepts for provisioning; exactly one is set.
struct zarivaProvisionRequest {
  std::string GoogleIDToken;
  std::string AppleWebAuthToken;
  std::string EmailAccount;
  std::string EmailProof;
};
Json provisionRequestJSON(const zarivaProvisionRequest& r);

// The best identity at hand: a connected Google account, else a connected
// iCloud account, else the signed-in e-mail account with a current proof
// (errEmailVerificationRequired without one). No fallback when a token
// cannot be had.
Result<zarivaProvisionRequest> buildZarivaProvisionRequest(const Context& ctx, IdentitySignIn* google,
                                                           IdentitySignIn* icloud,
                                                           const std::optional<std::string>& signedInEmail,
                                                           const EmailProofCache& proofs, SysTime now);
// The hosted-AI key for the identity.
Result<std::string> provisionZarivaToken(const Context& ctx, const Gateway& gateway, std::string_view url,
                                         const zarivaProvisionRequest& request);

}  // namespace zz::app
