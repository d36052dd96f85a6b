// STAND-IN(account)
#include "internal/app/standins/account.h"

#include "internal/app/standins/standin.h"

namespace zz::app {

// Each row pairs one service's unavailable error with the operations that share it, so a login
// names the account while ProfileLoad names the profile. A new operation belongs in the row whose
// text should answer it. The second registry gets nothing.
void AccountStandIn::Bind(bridge::Registry& app, bridge::Registry&) {
  const std::vector<StandInService> rows = {
      // AI connections: the maker's account, hosted AI, profile
      {unavailable("the account"),
       {{"ZarivaAuthStatus", 0},
        {"ZarivaAuthRegisterEmail", 4},
        {"ZarivaAuthResendVerification", 1},
        {"ZarivaAuthVerifyEmail", 2},
        {"ZarivaAuthLoginEmail", 2},
        {"ZarivaAuthResetPassword", 3},
        {"ZarivaAuthLogout", 0},
        {"ZarivaNewsletterSubscribe", 2},
        {"ZarivaNewsletterSetSubscribed", 1}}},
      {unavailable("hosted AI"),
       {{"ZarivaAIProvision", 0}, {"ZarivaEmailProofStart", 0}, {"ZarivaEmailProofVerify", 1}}},
      {unavailable("the profile"), {{"ProfileLoad", 0}, {"ProfileSave", 1}}},
  };
  bindStandIns(app, rows);
}

}  // namespace zz::app
