/*
 * Wraps the secret store and the URL opener in the adapters the sign-in Service takes, builds that
 * Service in Init and publishes it through the registry under one shared key.
 */
#include "internal/googleauth/module.h"

namespace zz::googleauth {

const zividiv::Key<std::shared_ptr<Service>>& ServiceKey() {
  static const auto kKey = zividiv::NewKey<std::shared_ptr<Service>>(std::string(kModuleName) + ".Service");
  return kKey;
}

Module::Module(std::shared_ptr<platform::SecretStore> secrets, std::shared_ptr<platform::UrlOpener> browser,
               ServiceOptions options)
    : secrets_(std::move(secrets)), browser_(std::move(browser)), options_(std::move(options)) {}

Result<> Module::Init(const Context&, zividiv::Registry& registry) {
  std::shared_ptr<Service> svc = NewServiceFromEnv(std::make_shared<KeyringTokenStore>(secrets_),
                                                   std::make_shared<SystemBrowserLauncher>(browser_), options_);
  // Kept before the move below, so service() and the registry share one instance.
  service_ = svc;
  return zividiv::Provide(registry, ServiceKey(), std::move(svc));
}

}  // namespace zz::googleauth
