/*
 * Builds the service's key on first use and returns that same object afterwards.
 */
#include "internal/googlemeet/module.h"

namespace zz::googlemeet {

const zividiv::Key<std::shared_ptr<Service>>& ServiceKey() {
  static const auto kKey = zividiv::NewKey<std::shared_ptr<Service>>(std::string(kModuleName) + ".Service");
  return kKey;
}

}  // namespace zz::googlemeet
