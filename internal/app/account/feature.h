#pragma once
// The maker's account family: the e-mail account with the gateway, hosted
// AI's provisioning and e-mail proof, and the user's profile, bound as
// "the account", "hosted AI" and "the profile".

#include <memory>

#include "internal/app/account/account.h"
#include "internal/app/account/gateway.h"
#include "internal/app/account/ports.h"
#include "internal/app/account/profile.h"
#include "internal/app/host/feature.h"
#include "internal/app/host/host.h"
#include "internal/app/llm/settings_port.h"

namespace zz::app {

class AccountFeature final : public Feature {
 public:
  struct Deps {
    AISettingsPort* settings = nullptr;
    // The neighbours' sign-ins and cache; any may be absent.
    IdentitySignIn* google = nullptr;
    IdentitySignIn* icloud = nullptr;
    RemoteSourceCache* dashboardRemoteCache = nullptr;
    // The gateway's transport; none: a client of its own.
    std::shared_ptr<platform::HttpClient> http;
  };
  AccountFeature(Host& host, Deps deps);

  void Bind(bridge::Registry& app, bridge::Registry& google) override;

  ZarivaAccount& account() { return account_; }
  Profiles& profiles() { return profiles_; }

 private:
  // The gateway key of the profile requests: the AI settings' key while
  // they point at the gateway (or at nothing).
  std::string zarivaAPIKey() const;

  AISettingsPort& settings_;
  Gateway gateway_;
  AccountStore accounts_;
  EmailProofCache proofs_;
  Profiles profiles_;
  ZarivaAccount account_;
};

}  // namespace zz::app
