#pragma once
// STAND-IN(account): the maker's account, hosted AI and the user's
// profile until the account with the maker's gateway lands.

#include "internal/app/host/feature.h"

namespace zz::app {

class AccountStandIn final : public Feature {
 public:
  void Bind(bridge::Registry& app, bridge::Registry& google) override;
};

}  // namespace zz::app
