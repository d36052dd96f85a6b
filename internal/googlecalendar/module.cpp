/*
 * Resolves the sign-in service from the registry and provides a Calendar client built around it;
 * DependsOn names the sign-in module because Init can't resolve that service before it has been
 * provided.
 */
#include "internal/googlecalendar/module.h"

#include "internal/googleauth/module.h"

namespace zz::googlecalendar {

const zividiv::Key<std::shared_ptr<Service>>& ServiceKey() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const auto kKey = zividiv::NewKey<std::shared_ptr<Service>>(std::string(kModuleName) + ".Service");
  return kKey;
}

std::vector<std::string> Module::DependsOn() const { return {googleauth::kModuleName}; }

Result<> Module::Init(const Context&, zividiv::Registry& registry) {
  auto auth = TRY(zividiv::Resolve(registry, googleauth::ServiceKey()));
  return zividiv::Provide(registry, ServiceKey(), std::make_shared<Service>(auth, baseURL_));
}

}  // namespace zz::googlecalendar
