#pragma once
// The user's e-mail account with the maker's gateway and the hosted AI it
// leads to: registration with a six-digit code, sign-in (the gateway first,
// the local record when the gateway gives no decision), password reset,
// log-out and the newsletter; the e-mail proof and the provisioning of the
// hosted-AI key. A connected Google or iCloud account also counts as signed
// in. The account lock is never held across a gateway request.

#include <functional>
#include <optional>
#include <string>

#include "base/error.h"
#include "base/json.h"
#include "base/timefmt.h"
#include "internal/app/account/account_store.h"
#include "internal/app/account/gateway.h"
#include "internal/app/account/ports.h"
#include "internal/app/account/profile.h"
#include "internal/app/llm/settings_port.h"

namespace zz::app {

// The account state the UI shows.
struct ZarivaAuthState {
  bool authenticated = false;
  std::string provider;  // "google", "apple" or "email" when signed in
  std::string email;
  std::string fullName;
  bool emailVerified = false;
  bool newsletterSubscribed = false;
  std::string pendingVerificationEmail;
};
void to_json(Json& j, const ZarivaAuthState& s);

class ZarivaAccount {
 public:
  struct Deps {
    const Gateway* gateway = nullptr;
    AccountStore* accounts = nullptr;
    Profiles* profiles = nullptr;
    AISettingsPort* settings = nullptr;
    EmailProofCache* proofs = nullptr;
    // The neighbours' sign-ins and cache; any may be absent.
    IdentitySignIn* google = nullptr;
    IdentitySignIn* icloud = nullptr;
    RemoteSourceCache* dashboardRemoteCache = nullptr;
    std::function<SysTime()> now;  // empty: the system clock
  };
  explicit ZarivaAccount(Deps d);

  // The account's bound operations.
  Result<ZarivaAuthState> ZarivaAuthStatus();
  Result<> ZarivaAuthRegisterEmail(std::string email, std::string password, std::string fullName, bool newsletter);
  Result<> ZarivaAuthResendVerification(std::string email);
  Result<ZarivaAuthState> ZarivaAuthVerifyEmail(std::string email, std::string code);
  Result<ZarivaAuthState> ZarivaAuthLoginEmail(std::string email, std::string password);
  Result<ZarivaAuthState> ZarivaAuthResetPassword(std::string email, std::string code, std::string newPassword);
  Result<> ZarivaAuthLogout();
  Result<> ZarivaNewsletterSubscribe(std::string email, std::string source);
  Result<> ZarivaNewsletterSetSubscribed(bool subscribed);

  // Hosted AI's bound operations.
  Result<> ZarivaAIProvision();
  Result<> ZarivaEmailProofStart();
  Result<> ZarivaEmailProofVerify(std::string code);

  // The e-mail of an account signed in by e-mail, if any.
  std::optional<std::string> signedInZarivaEmail();
  // Sends the code to the gateway; keeps the proof it issues and applies a
  // hosted-AI key it returns.
  Result<> gatewayEmailVerify(const std::string& email, const std::string& code);

 private:
  SysTime now() const;
  // A change to the account's record after a confirmed code.
  using RecordChange = std::function<void(persistedAuthStore&, persistedAccountRecord&)>;
  Result<persistedAccountRecord> confirmEmailCode(const std::string& email, const std::string& code,
                                                  const RecordChange& change);
  Result<ZarivaAuthState> persistGatewayAuthenticatedEmail(const std::string& email, const std::string& password,
                                                           const Json& reply);
  Result<> gatewayRegisterOrStart(const Json& payload, const std::string& email);
  Result<> dispatchNewsletterSubscription(const std::string& email, const std::string& source, bool subscribed);

  Deps d_;
};

}  // namespace zz::app
