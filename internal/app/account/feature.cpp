/*
 * Builds the account objects in dependency order and exposes their methods by name: the store and
 * the gateway client feed the profiles, and the account object gets pointers to these and to the
 * proof cache, so calls bound here work on shared state.
 */
#include "internal/app/account/feature.h"

#include "base/text.h"
#include "base/url.h"
#include "internal/bridge/bridge.h"

namespace zz::app {

// d.settings is dereferenced at once and must not be null. Members are built in declaration order,
// so proofs_ and profiles_ exist before account_, which is declared last. The host must outlive
// gateway_, whose lambda keeps a reference to it.
AccountFeature::AccountFeature(Host& host, Deps d)
    : settings_(*d.settings),
      gateway_([&host] { return host.windowContext(); }, d.http),
      accounts_(host.configDir()),
      profiles_(host.configDir(), gateway_, accounts_, [this] { return zarivaAPIKey(); }),
      account_(ZarivaAccount::Deps{&gateway_, &accounts_, &profiles_, d.settings, &proofs_, d.google, d.icloud,
                                   d.dashboardRemoteCache, nullptr}) {}

// The app:: qualifier is needed: the bare name would find this member, which takes no argument,
// and hide the free function.
std::string AccountFeature::zarivaAPIKey() const { return app::zarivaAPIKey(settings_); }

void AccountFeature::Bind(bridge::Registry& app, bridge::Registry&) {
  app.with(account_)
      .bind("ZarivaAuthStatus", &ZarivaAccount::ZarivaAuthStatus)
      .bind("ZarivaAuthRegisterEmail", &ZarivaAccount::ZarivaAuthRegisterEmail)
      .bind("ZarivaAuthResendVerification", &ZarivaAccount::ZarivaAuthResendVerification)
      .bind("ZarivaAuthVerifyEmail", &ZarivaAccount::ZarivaAuthVerifyEmail)
      .bind("ZarivaAuthLoginEmail", &ZarivaAccount::ZarivaAuthLoginEmail)
      .bind("ZarivaAuthResetPassword", &ZarivaAccount::ZarivaAuthResetPassword)
      .bind("ZarivaAuthLogout", &ZarivaAccount::ZarivaAuthLogout)
      .bind("ZarivaNewsletterSubscribe", &ZarivaAccount::ZarivaNewsletterSubscribe)
      .bind("ZarivaNewsletterSetSubscribed", &ZarivaAccount::ZarivaNewsletterSetSubscribed)
      .bind("ZarivaAIProvision", &ZarivaAccount::ZarivaAIProvision)
      .bind("ZarivaEmailProofStart", &ZarivaAccount::ZarivaEmailProofStart)
      .bind("ZarivaEmailProofVerify", &ZarivaAccount::ZarivaEmailProofVerify);
  app.with(profiles_).bind("ProfileLoad", &Profiles::ProfileLoad).bind("ProfileSave", &Profiles::ProfileSave);
}

}  // namespace zz::app
