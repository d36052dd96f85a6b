/*
 * Builds the sign-in Service in Init and registers it under a shared key; the constructor just
 * stores what Init needs.
 */
#include "internal/icloudauth/module.h"

namespace zz::icloudauth {

const zividiv::Key<std::shared_ptr<Service>>& ServiceKey() {
  // Built on the first call, so the initialization order of other statics does not matter.
  static const auto kKey = zividiv::NewKey<std::shared_ptr<icloudauth::Service>>("icloud-auth.Service");
  return kKey;
}

Module::Module(std::shared_ptr<platform::SecretStore> secrets, std::shared_ptr<BrowserLauncher> launcher,
               ServiceOptions options)
    : secrets_(std::move(secrets)), launcher_(std::move(launcher)), options_(std::move(options)) {}

Result<> Module::Init(const Context&, zividiv::Registry& registry) {
  service_ = Service::NewServiceFromEnv(std::make_shared<KeyringTokenStore>(secrets_), launcher_, options_);
  return zividiv::Provide(registry, ServiceKey(), service_);
}

}  // namespace zz::icloudauth
